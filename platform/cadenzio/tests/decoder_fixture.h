/*
 * Test fixture that gives each test its own decoder over a private copy of the sample scores. The
 * constructor copies every sample into a fresh temporary directory, points CADENZIO_SCORES at it
 * and builds a 640 by 300 decoder. Tests then call Loaded, and read state back through Cursor,
 * Render and Pitch.
 */
#pragma once
// A decoder whose score folder is a fresh temporary copy of the samples.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/cadenzio/include/smrinternaldecoder.h"
#include "tools/testsupport/testsupport.h"

class DecoderTest : public ::testing::Test {
 protected:
  // dir_ is declared before env_, so it is constructed first and dir_.str() is ready here;
  // swapping those fields would read an unbuilt directory.
  DecoderTest() : env_("CADENZIO_SCORES", dir_.str()) {
    for (const auto& e : std::filesystem::directory_iterator(testsupport::SourceDir() / "platform/cadenzio/scores"))
      std::filesystem::copy_file(e.path(), dir_.path() / e.path().filename());
    dec_ = std::make_unique<cadenzio::SMRInternalDecoder>(640, 300, 0, "untitled");
  }

  cadenzio::SMRInternalDecoder& Loaded(const char* name = "example") {
    EXPECT_EQ(dec_->LoadSMR(name, 0), cadenzio::kSMROk) << name;
    return *dec_;
  }
  std::vector<unsigned> Cursor() const {
    std::vector<unsigned> c(5);
    dec_->GetTreeCursor(c[0], c[1], c[2], c[3], c[4]);
    return c;
  }
  std::vector<unsigned char> Render(int w = 640, int h = 300) {
    std::vector<unsigned char> b(static_cast<size_t>(w) * h * 3);
    EXPECT_TRUE(dec_->Decode(b.data(), w, h));
    return b;
  }
  std::string Pitch() {
    char* p = dec_->GetPitch();
    std::string s = p ? p : "<null>";
    std::free(p);
    return s;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
  std::unique_ptr<cadenzio::SMRInternalDecoder> dec_;
};
