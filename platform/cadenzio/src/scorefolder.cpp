#include "scorefolder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#ifndef CADENZIO_DEFAULT_SCORES
#define CADENZIO_DEFAULT_SCORES "scores"
#endif

namespace cadenzio {

std::string ScoreFolder() {
  const char* env = std::getenv("CADENZIO_SCORES");
  return (env && *env) ? env : CADENZIO_DEFAULT_SCORES;
}

bool ScoreFileName(const std::string& name, std::string* file) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  const std::string ext = ".smr";
  bool hasExt = name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
  *file = hasExt ? name : name + ext;
  return true;
}

bool ReadScoreFile(const std::string& path, size_t limit, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    data.append(chunk, static_cast<size_t>(in.gcount()));
    if (data.size() > limit) return false;
  }
  *text = std::move(data);
  return true;
}

bool WriteScoreFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace cadenzio
