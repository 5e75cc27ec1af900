#pragma once
// Reader of lesson description files on the Xerces-C SAX parser.
//
// Each file is validated against "CooperativeLessonSchema.xsd" of its own
// folder. The schema is loaded once into a grammar pool and reused; the
// documents themselves can neither name another schema nor pull anything in
// from outside: external entities and DTDs are refused, schema hints in the
// document are ignored, and entity expansion is bounded.
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/sax/DocumentHandler.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>

#include <wx/string.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quendra/services/lesson.h"

namespace quendra {

inline constexpr const char* kLessonSchemaFileName = "CooperativeLessonSchema.xsd";

// A format target that collects the formatted bytes in a string.
class StringFormatTarget : public xercesc::XMLFormatTarget {
 public:
  void writeChars(const XMLByte* const toWrite, const XMLSize_t count, xercesc::XMLFormatter* const formatter) override;
  const std::string& str() const { return text_; }
  void reset() { text_.clear(); }

 private:
  std::string text_;
};

// An 8-bit Latin-1 copy of a parser text. A character that Latin-1 cannot
// represent throws xercesc::TranscodingException, unless `lenient` is set,
// which writes it as a character reference instead (for error reports).
// A null or empty text gives the empty text.
class Latin1String {
 public:
  explicit Latin1String(const XMLCh* text, bool lenient = false);
  Latin1String(const XMLCh* text, XMLSize_t length, bool lenient = false);
  const char* c_str() const { return text_.c_str(); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// Builds a lesson from the parser's callbacks and weighs the parser's
// complaints: 1 per warning, 2 per error, 10 per fatal error. It also
// refuses every external entity, which counts as a fatal error.
class XMLSymbolicHandler : public xercesc::DocumentHandler,
                           public xercesc::ErrorHandler,
                           public xercesc::EntityResolver {
 public:
  // The text of one element is bounded; a longer one is a fatal error.
  static constexpr size_t kMaxElementText = 1 << 20;

  XMLSymbolicHandler(const wxString& filePath, const wxString& status);
  ~XMLSymbolicHandler() override;

  // Document callbacks.
  void startElement(const XMLCh* const name, xercesc::AttributeList& attributes) override;
  void endElement(const XMLCh* const name) override;
  void characters(const XMLCh* const chars, const XMLSize_t length) override;
  void startDocument() override {}
  void endDocument() override {}
  void resetDocument() override {}
  void setDocumentLocator(const xercesc::Locator* const) override {}
  void processingInstruction(const XMLCh* const, const XMLCh* const) override {}
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}

  // Error callbacks.
  void warning(const xercesc::SAXParseException& e) override;
  void error(const xercesc::SAXParseException& e) override;
  void fatalError(const xercesc::SAXParseException& e) override;
  void resetErrors() override { weight_ = 0; }

  // Entity resolution: nothing outside the document is ever read.
  xercesc::InputSource* resolveEntity(const XMLCh* const publicId, const XMLCh* const systemId) override;

  int GetErrorWeight() const { return weight_; }
  // Adds a fatal error of the reader's own (a file that cannot be read...).
  void ReportFatal(const wxString& systemId, const wxString& message);
  // The lesson built so far, or null; the caller takes it.
  std::unique_ptr<Lesson> TakeLesson() { return std::move(lesson_); }

 private:
  wxString filePath_;
  wxString status_;
  std::unique_ptr<Lesson> lesson_;
  std::optional<Role> role_;
  // The current element's text, Latin-1 characters only, in the toolkit's
  // own character type so that a kept text becomes a string in one copy.
  std::wstring text_;
  int weight_ = 0;
};

// Grammars of lesson schema files, one pool per schema file, shared by every
// parse. A schema file that changed on disk is loaded again. Thread-safe.
class LessonGrammarCache {
 public:
  LessonGrammarCache();
  ~LessonGrammarCache();
  LessonGrammarCache(const LessonGrammarCache&) = delete;
  LessonGrammarCache& operator=(const LessonGrammarCache&) = delete;

  // The locked pool that holds the schema's grammar, or null when the schema
  // cannot be read or is not a valid schema. One status call per use tells
  // whether the file on disk is still the one compiled.
  std::shared_ptr<xercesc::XMLGrammarPool> PoolFor(const std::string& schema);
  // Drops every pool and every idle parser; must run before the parser
  // library is terminated.
  void Clear();
  // How many times a schema file was read and compiled (for tests).
  int LoadCount() const;

  // Document parsers, kept across files: a reader takes one for a pool,
  // uses it on its own thread, and gives it back when the file parsed
  // without an exception (a parser that is not given back is deleted).
  struct ParserSlot;
  struct ParserDeleter {
    void operator()(ParserSlot* slot) const;
  };
  using ParserHandle = std::unique_ptr<ParserSlot, ParserDeleter>;
  ParserHandle TakeParser(const std::shared_ptr<xercesc::XMLGrammarPool>& pool);
  void ReturnParser(ParserHandle slot);

 private:
  static constexpr size_t kMaxIdleParsers = 8;
  struct Entry;
  mutable std::mutex mutex_;
  // By the schema path as the readers name it.
  std::map<std::string, std::unique_ptr<Entry>> entries_;
  std::vector<ParserHandle> idle_;  // guarded by mutex_
  int loads_ = 0;
};

// Reads one lesson file: a new lesson with the given path and status, or null
// when the file is missing, unreadable or not valid against the schema in its
// folder. The parser library must be initialised. `pool` may carry what
// grammars.PoolFor gave for that very schema (a folder scan looks it up once
// for all its files); null looks it up for this file.
std::unique_ptr<Lesson> ReadLessonFile(const std::string& path, const wxString& status, LessonGrammarCache& grammars,
                                       std::shared_ptr<xercesc::XMLGrammarPool> pool = nullptr);

}  // namespace quendra
