// First cut: the calls with their buffer rules; the score itself follows.
#include "smrinternaldecoder.h"

#include <cstdlib>
#include <cstring>
#include <string>

struct SMRInternalDecoder::Impl {
  bool updated = true;
  bool highlight = false;
  float magnification = 1.0f;
  std::string dir;
};

namespace {
const char* const kCommands[] = {nullptr};
const char* const kViewTypes[] = {"page", "onebar", nullptr};

void ClearNet(char* out1, char* out2) {
  if (out1) out1[0] = '\0';
  if (out2) out2[0] = '\0';
}
}  // namespace

SMRInternalDecoder::SMRInternalDecoder(int, int, int, const char*) : impl_(new Impl) {}
SMRInternalDecoder::~SMRInternalDecoder() = default;

bool SMRInternalDecoder::Decode(unsigned char* buffer, int width, int height) {
  if (!buffer || width < 1 || height < 1 || width > 8192 || height > 8192) return false;
  std::memset(buffer, 255, static_cast<size_t>(width) * height * 3);
  impl_->updated = false;
  return true;
}
bool SMRInternalDecoder::IsUpdated() const { return impl_->updated; }
void SMRInternalDecoder::Highlight(bool on) { impl_->highlight = on; }
void SMRInternalDecoder::SetColor(unsigned char, unsigned char, unsigned char) {}
void SMRInternalDecoder::SetMagnification(float f) { impl_->magnification = f; }
float SMRInternalDecoder::GetMagnification() const { return impl_->magnification; }
void SMRInternalDecoder::EnableAutoMagnification(bool) {}
int SMRInternalDecoder::GoTop() { return 0; }
int SMRInternalDecoder::GoBottom() { return 0; }
int SMRInternalDecoder::GoBackward() { return 0; }
int SMRInternalDecoder::GoForward() { return 0; }
int SMRInternalDecoder::JumpToMeasure(int) { return kSMRErrRange; }
int SMRInternalDecoder::JumpToLabel(const char*) { return kSMRErrRange; }
void SMRInternalDecoder::ShowOneBar(bool) {}
int SMRInternalDecoder::GetFirstVisibleMeasure() { return 0; }
int SMRInternalDecoder::GetLastVisibleMeasure() { return 0; }
int SMRInternalDecoder::GetMeasureCount() const { return 0; }
int SMRInternalDecoder::GetMeasCount() const { return 0; }
void SMRInternalDecoder::SetHitLevel(int) {}
bool SMRInternalDecoder::SetTreeCursor(unsigned, unsigned, unsigned, unsigned, unsigned) { return false; }
void SMRInternalDecoder::GetTreeCursor(unsigned& a, unsigned& b, unsigned& c, unsigned& d,
                                       unsigned& e) const {
  a = b = c = d = e = 0;
}
bool SMRInternalDecoder::MoveTreeCursor(int) { return false; }
bool SMRInternalDecoder::Hit(int, int) { return false; }
void SMRInternalDecoder::Drag(int, int) {}
void SMRInternalDecoder::EndDrag(int, int) {}
int SMRInternalDecoder::SetCurrentPart(int) { return kSMRErrRange; }
int SMRInternalDecoder::SetCurrentStaff(int) { return kSMRErrRange; }
int SMRInternalDecoder::SetCurrentMeasure(int) { return kSMRErrRange; }
int SMRInternalDecoder::SetCurrentVoice(int) { return kSMRErrRange; }
int SMRInternalDecoder::SetCurrentEvent(int) { return kSMRErrRange; }
int SMRInternalDecoder::SetChordNote(int) { return kSMRErrRange; }
int SMRInternalDecoder::GetPartCount() const { return 0; }
const char* SMRInternalDecoder::GetPartName(int) { return nullptr; }
int SMRInternalDecoder::GetStaffCount() const { return 0; }
int SMRInternalDecoder::GetVoiceCount() const { return 0; }
int SMRInternalDecoder::GetEventCount() const { return 0; }
int SMRInternalDecoder::GetEventType() const { return kEventNone; }
int SMRInternalDecoder::GetChordNoteCount() const { return 0; }
int SMRInternalDecoder::GetBarType() const { return kBarSingle; }
int SMRInternalDecoder::GetMetroRef() const { return kUnitsPerQuarter; }
int SMRInternalDecoder::GetMetroBPM() const { return 100; }
const char* SMRInternalDecoder::GetLabel() { return ""; }
int SMRInternalDecoder::GetTimeNum() const { return 4; }
int SMRInternalDecoder::GetTimeDen() const { return 4; }
int SMRInternalDecoder::GetClef(bool change) const { return change ? kClefNone : kClefTreble; }
int SMRInternalDecoder::GetKey(bool change) const { return change ? kKeyNoChange : 0; }
bool SMRInternalDecoder::isTied() const { return false; }
int SMRInternalDecoder::GetHeight() const { return 0; }
int SMRInternalDecoder::SetHeight(int) { return kSMRErrRange; }
int SMRInternalDecoder::GetDuration() const { return 0; }
int SMRInternalDecoder::SetDuration(int) { return kSMRErrRange; }
char* SMRInternalDecoder::GetPitch() const { return static_cast<char*>(std::calloc(1, 1)); }
int SMRInternalDecoder::GetLabelCount() { return 0; }
const char* SMRInternalDecoder::GetLabelName(int) { return ""; }
const char* const* SMRInternalDecoder::GetAvailableCommands() { return kCommands; }
const char* const* SMRInternalDecoder::GetAvailableViewTypes() { return kViewTypes; }
const char* const* SMRInternalDecoder::GetAvailableLyrics() { return nullptr; }
const char* const* SMRInternalDecoder::GetPartLyrics() { return nullptr; }
int SMRInternalDecoder::SetPartLyrics(const char* const*) { return 0; }
int SMRInternalDecoder::ShowParts(const int*, int, bool) { return 0; }
bool SMRInternalDecoder::CreateNetCommand(const char*, int, int, int, const char* const*,
                                          char* out1, char* out2) {
  ClearNet(out1, out2);
  return false;
}
bool SMRInternalDecoder::CreateNetCommandFromCursor(const char*, int, const char* const*,
                                                    char* out1, char* out2) {
  ClearNet(out1, out2);
  return false;
}
bool SMRInternalDecoder::DoNetCommand(const char*) { return false; }
int SMRInternalDecoder::NewSMR(const char*, int) { return kSMROk; }
int SMRInternalDecoder::LoadSMR(const char*, int) { return kSMRErrIO; }
int SMRInternalDecoder::SaveSMR() { return kSMRErrNoFile; }
int SMRInternalDecoder::SaveAsSMR(const char*) { return kSMRErrIO; }
const char* SMRInternalDecoder::GetSMRDir() { return impl_->dir.c_str(); }
std::string SMRInternalDecoder::ScoreText() const { return {}; }
