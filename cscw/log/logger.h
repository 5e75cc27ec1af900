#pragma once
// The library's log sink.
//
// A line is whatever text the caller passes; the sink does not format it.
// Each level operation writes its text (through Write) when the threshold
// does not exceed its level: with threshold 1, level 0 is dropped and levels
// 1 to 6 are written. There is no level 5.
#include <string>

namespace cscw {

class Logger {
 public:
  virtual ~Logger() = default;

  // Sets the folder of the log file; false when it cannot be used.
  virtual bool SetDirectory(const std::string& path) = 0;
  virtual std::string GetDirectory() = 0;
  // The full name of the log file.
  virtual std::string GetFileName() = 0;
  // Writes one line, whatever the threshold.
  virtual void Write(const std::string& text) = 0;

  virtual void WriteLevel0(const std::string& text) { WriteAtLevel(0, text); }
  virtual void WriteLevel1(const std::string& text) { WriteAtLevel(1, text); }
  virtual void WriteLevel2(const std::string& text) { WriteAtLevel(2, text); }
  virtual void WriteLevel3(const std::string& text) { WriteAtLevel(3, text); }
  virtual void WriteLevel4(const std::string& text) { WriteAtLevel(4, text); }
  virtual void WriteLevel6(const std::string& text) { WriteAtLevel(6, text); }

  // The threshold, 0 to 6.
  virtual int GetLevel() = 0;
  // Stores a threshold from 0 to 6; other values are ignored.
  virtual void SetLevel(int level) = 0;

 private:
  void WriteAtLevel(int level, const std::string& text) {
    if (GetLevel() <= level) Write(text);
  }
};

}  // namespace cscw
