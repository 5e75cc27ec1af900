/*
 * Builds the viewer's filter lists. LogChoiceList keeps one entry per value, ignoring Latin-1
 * case. LogFilterChoices holds one such list per filter kind: its constructor seeds the lists, and
 * Add then feeds them record by record, either from Build over a vector or from a caller that
 * streams records.
 */
#include "quendra/services/logfilterchoices.h"

#include "quendra/services/texthelpers.h"

namespace quendra {

namespace {

// Lower case of Latin-1 text: A-Z and the accented capitals.
std::string Folded(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    // Adding 0x20 maps each of these capitals to its lower-case form; every other byte stays as it
    // is.
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) c = static_cast<char>(b + 0x20);
  }
  return out;
}

}  // namespace

bool LogChoiceList::Add(std::string_view bytes) {
  if (bytes == kLogUnusedField) return false;
  std::string key(bytes);
  // The exact spelling is recorded before the folded test, so a later repeat of any spelling
  // already met stops at this cheaper lookup.
  if (exact_.contains(key)) return false;
  exact_.insert(key);
  // A new spelling whose folded form is already known, such as "ALICE" after "Alice", is dropped,
  // so the list keeps the spelling it met first.
  if (!folded_.insert(Folded(bytes)).second) return false;
  values_.push_back(wxString::From8BitData(bytes.data(), bytes.size()));
  return true;
}

bool LogChoiceList::Add(const wxString& text) { return Add(std::string_view(ToStdString(text))); }

LogFilterChoices::LogFilterChoices() {
  for (const auto& layer : LogLayers()) List(LogFilterKind::Layer).Add(wxString(layer.name));
  for (const auto& entry : LogFilters())
    if (entry.kind != LogFilterKind::Layer) List(entry.kind).Add(wxString(kLogAllValue));
}

LogFilterChoices LogFilterChoices::Build(const std::vector<LogRecord>& records, const wxString& layerName) {
  LogFilterChoices choices;
  if (const LogLayer* layer = FindLogLayer(layerName))
    for (const auto& record : records) choices.Add(record, *layer);
  return choices;
}

void LogFilterChoices::Add(const LogRecord& record, const LogLayer& layer) {
  if (!layer.Admits(record)) return;
  for (const auto& entry : LogFilters())
    if (entry.kind != LogFilterKind::Layer && layer.Enables(entry.kind))
      List(entry.kind).Add(record.FieldBytes(entry.field));
}

}  // namespace quendra
