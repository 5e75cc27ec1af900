#include "quendra/services/lessonxml.h"

#include <wx/log.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/validators/common/Grammar.hpp>
#include <xercesc/validators/schema/SchemaGrammar.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include "quendra/services/texthelpers.h"

namespace quendra {

using namespace xercesc;

namespace {

// Lesson files are small; anything larger is refused before parsing.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;
// General entities a document may expand in all. Lessons need none.
constexpr XMLSize_t kEntityExpansionLimit = 1000;

const XMLCh kLatin1[] = {'L', 'A', 'T', 'I', 'N', '1', 0};

// The byte string as parser text, one character per byte.
std::u16string Widen(const std::string& bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(static_cast<char16_t>(c));
  return out;
}

// Reads a regular file whole with one open, one status of the open file and
// its reads. False when it is missing, not a regular file (a folder named
// like a lesson, a pipe: opened without waiting for a writer), too large or
// unreadable.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = errno == ENOENT || errno == ENOTDIR ? "The file does not exist" : "The file cannot be opened";
    return false;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    why = "The file cannot be read";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    why = "The path is not a regular file";
    return false;
  }
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > kMaxFileSize) {
    why = "The file is too large";
    return false;
  }
  // Read to the end, also when the file grew since fstat, up to the cap.
  bytes.resize(static_cast<size_t>(info.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxFileSize) {
        why = "The file is too large";
        return false;
      }
      bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxFileSize + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      why = "The file cannot be read";
      return false;
    }
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return true;
}

// The schema file in the folder of `path` ("dir/a.xml" -> "dir/<schema>",
// "a.xml" -> "<schema>").
std::string SchemaBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string schema = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return schema += kLessonSchemaFileName;
}

// Raised where a lesson declares a document type.
struct DoctypeRefused {};

// The document parser: it stops at a document type declaration, before its
// internal subset is read, so no entity of a peer's file is ever declared,
// resolved or expanded.
class LessonParser : public SAXParser {
 public:
  LessonParser(MemoryManager* manager, XMLGrammarPool* pool) : SAXParser(nullptr, manager, pool) {
    // The scanner reports the declaration only to a document-type handler.
    const_cast<XMLScanner&>(getScanner()).setDocTypeHandler(this);
  }
  void doctypeDecl(const DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool, const bool) override {
    throw DoctypeRefused{};
  }
};

// Whether an element of the pool's schemas declares a key, a unique or a
// key reference (a grammar of another kind counts as one, to be safe).
// Without any, the document parser skips that bookkeeping.
bool HasIdentityConstraints(const XMLGrammarPool& pool) {
  RefHashTableOfEnumerator<Grammar> grammars = pool.getGrammarEnumerator();
  while (grammars.hasMoreElements()) {
    Grammar& grammar = grammars.nextElement();
    if (grammar.getGrammarType() != Grammar::SchemaGrammarType) return true;
    RefHash3KeysIdPoolEnumerator<SchemaElementDecl> elements = static_cast<SchemaGrammar&>(grammar).getElemEnumerator();
    while (elements.hasMoreElements())
      if (elements.nextElement().getIdentityConstraintCount() > 0) return true;
  }
  return false;
}

// The parser settings shared by schema loading and document parsing.
void Harden(SAXParser& parser, SecurityManager& security, XMLSymbolicHandler& handler) {
  parser.setValidationScheme(SAXParser::Val_Always);
  parser.setDoNamespaces(true);
  parser.setDoSchema(true);
  parser.setValidationSchemaFullChecking(true);
  // Grammars come from our own schema file only: the cached pool is used,
  // and schema locations named inside a document are never loaded.
  parser.useCachedGrammarInParse(true);
  parser.setLoadSchema(false);
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  parser.setEntityResolver(&handler);
  security.setEntityExpansionLimit(kEntityExpansionLimit);
  parser.setSecurityManager(&security);
  parser.setErrorHandler(&handler);
}

void LogReport(const char* kind, bool asError, const SAXParseException& e) {
  const wxString systemId = ToWxString(Latin1String(e.getSystemId(), true).str());
  const wxString message = ToWxString(Latin1String(e.getMessage(), true).str());
  const int line = static_cast<int>(e.getLineNumber());
  const int column = static_cast<int>(e.getColumnNumber());
  if (asError)
    wxLogError("%s %s(%d:%d): %s", kind, systemId, line, column, message);
  else
    wxLogMessage("%s %s(%d:%d): %s", kind, systemId, line, column, message);
}

}  // namespace

// ---------------------------------------------------------------------------

void StringFormatTarget::writeChars(const XMLByte* const toWrite, const XMLSize_t count, XMLFormatter* const) {
  text_.append(reinterpret_cast<const char*>(toWrite), count);
}

Latin1String::Latin1String(const XMLCh* text, bool lenient)
    : Latin1String(text, text ? XMLString::stringLen(text) : 0, lenient) {}

Latin1String::Latin1String(const XMLCh* text, XMLSize_t length, bool lenient) {
  if (!text || length == 0) return;
  // Nearly every text is Latin-1 already: copy it byte by byte. Only a text
  // with a character beyond it goes to the formatter, which refuses it or
  // writes a character reference; setting a formatter up costs far more
  // than the copy.
  text_.resize(length);
  XMLSize_t i = 0;
  for (; i < length && text[i] <= 0xFF; ++i) text_[i] = static_cast<char>(text[i]);
  if (i == length) return;
  text_.clear();
  StringFormatTarget target;
  XMLFormatter formatter(kLatin1, &target, XMLFormatter::NoEscapes,
                         lenient ? XMLFormatter::UnRep_CharRef : XMLFormatter::UnRep_Fail);
  formatter.formatBuf(text, length, XMLFormatter::NoEscapes,
                      lenient ? XMLFormatter::UnRep_CharRef : XMLFormatter::UnRep_Fail);
  text_ = target.str();
}

// ---------------------------------------------------------------------------

XMLSymbolicHandler::XMLSymbolicHandler(const wxString& filePath, const wxString& status)
    : filePath_(filePath), status_(status) {}

XMLSymbolicHandler::~XMLSymbolicHandler() = default;

namespace {

// The elements the handler acts on, told apart by their parser names
// without converting them.
enum class LessonElement {
  kOther,
  kLesson,
  kRole,
  kId,
  kDescription,
  kNote,
  kWebPage,
  kRoleName,
  kMemberName,
  kOptionalRole,
  kRoleStatus,
  kLocation,
  kParameters,
  kFileName
};

// Whether the parser text `name` is exactly `text`.
template <size_t N>
bool NameIs(const XMLCh* name, const char16_t (&text)[N]) {
  for (size_t i = 0; i < N; ++i)  // the terminating zero included
    if (name[i] != text[i]) return false;
  return true;
}

LessonElement ElementOf(const XMLCh* name) {
  using E = LessonElement;
  if (!name) return E::kOther;
  // The first character leaves one candidate (three for 'R').
  const auto pick = [name](const auto& text, E element) { return NameIs(name, text) ? element : E::kOther; };
  switch (name[0]) {
    case u'C': return pick(u"CooperativeLesson", E::kLesson);
    case u'R':
      if (NameIs(name, u"Role")) return E::kRole;
      if (NameIs(name, u"RoleName")) return E::kRoleName;
      return pick(u"RoleStatus", E::kRoleStatus);
    case u'I': return pick(u"ID", E::kId);
    case u'D': return pick(u"Description", E::kDescription);
    case u'N': return pick(u"Note", E::kNote);
    case u'W': return pick(u"WebPage", E::kWebPage);
    case u'M': return pick(u"MemberName", E::kMemberName);
    case u'O': return pick(u"OptionalRole", E::kOptionalRole);
    case u'L': return pick(u"Location", E::kLocation);
    case u'P': return pick(u"Parameters", E::kParameters);
    case u'F': return pick(u"FileName", E::kFileName);
    default: return E::kOther;
  }
}

}  // namespace

void XMLSymbolicHandler::startElement(const XMLCh* const name, AttributeList&) {
  const LessonElement element = ElementOf(name);
  if (element == LessonElement::kLesson)
    lesson_ = std::make_unique<Lesson>();
  else if (element == LessonElement::kRole)
    role_.emplace();
  // An element's text is what lies between its own tags.
  text_.clear();
}

void XMLSymbolicHandler::endElement(const XMLCh* const name) {
  using E = LessonElement;
  const E element = ElementOf(name);
  // The text as a toolkit string, built only for a field that keeps it and
  // handed to the setter without a further copy.
  const auto text = [this] { return wxString(text_.data(), text_.size()); };

  if (lesson_) {
    switch (element) {
      case E::kLesson:
        lesson_->SetFilePath(filePath_);
        lesson_->SetStatus(status_);
        break;
      case E::kId: lesson_->SetID(text()); break;
      case E::kDescription: lesson_->SetDescription(text()); break;
      case E::kNote: lesson_->SetNote(text()); break;
      case E::kWebPage: lesson_->SetWebPage(text()); break;
      case E::kRole:
        if (role_) {
          lesson_->AddRole(std::move(*role_));
          role_.reset();
        }
        break;
      default: break;
    }
  }
  if (role_) {
    switch (element) {
      case E::kRoleName: role_->SetRoleName(text()); break;
      case E::kMemberName: role_->SetMemberName(text()); break;
      case E::kOptionalRole:
        if (text_ == L"false") role_->SetOptional(false);
        break;
      case E::kRoleStatus: role_->SetRoleStatus(text()); break;
      case E::kLocation: role_->SetLocation(text()); break;
      case E::kParameters: role_->SetParameters(text()); break;
      case E::kFileName: role_->SetFileName(text()); break;
      default: break;
    }
  }
  text_.clear();
}

void XMLSymbolicHandler::characters(const XMLCh* const chars, const XMLSize_t length) {
  // The parser may hand one element's text over in several chunks (around
  // entity references, at buffer ends): collect them all. Nearly every text
  // is Latin-1 and is widened as it is; one with a character beyond it goes
  // through Latin1String, which refuses it.
  const size_t before = text_.size();
  text_.resize(before + length);
  wchar_t* out = text_.data() + before;
  for (XMLSize_t i = 0; i < length; ++i) {
    if (chars[i] > 0xFF) {
      text_.resize(before);
      const Latin1String latin1(chars, length);
      for (unsigned char c : latin1.str()) text_.push_back(c);
      break;
    }
    out[i] = static_cast<wchar_t>(chars[i]);
  }
  if (text_.size() > kMaxElementText) {
    ReportFatal(filePath_, "Element text too long");
    throw std::length_error("lesson element text too long");
  }
}

void XMLSymbolicHandler::warning(const SAXParseException& e) {
  weight_ += 1;
  LogReport("WARNING", false, e);
}

void XMLSymbolicHandler::error(const SAXParseException& e) {
  weight_ += 2;
  LogReport("ERROR", false, e);
}

void XMLSymbolicHandler::fatalError(const SAXParseException& e) {
  weight_ += 10;
  LogReport("FATAL ERROR", true, e);
}

InputSource* XMLSymbolicHandler::resolveEntity(const XMLCh* const, const XMLCh* const systemId) {
  ReportFatal(filePath_, "External entity refused: " + ToWxString(Latin1String(systemId, true).str()));
  // Null with default resolution disabled: the parser opens nothing.
  return nullptr;
}

void XMLSymbolicHandler::ReportFatal(const wxString& systemId, const wxString& message) {
  weight_ += 10;
  wxLogError("FATAL ERROR %s(%d:%d): %s", systemId, 0, 0, message);
}

// ---------------------------------------------------------------------------

// A document parser with its security settings, bound to one grammar pool.
// It serves one file at a time and goes back to the cache after a file
// that parsed without an exception.
struct LessonGrammarCache::ParserSlot {
  explicit ParserSlot(std::shared_ptr<XMLGrammarPool> grammars)
      : pool(std::move(grammars)),
        identityConstraints(HasIdentityConstraints(*pool)),
        parser(XMLPlatformUtils::fgMemoryManager, pool.get()) {}
  std::shared_ptr<XMLGrammarPool> pool;  // kept alive while the parser uses it
  bool identityConstraints;
  LessonParser parser;
  SecurityManager security;
};

void LessonGrammarCache::ParserDeleter::operator()(ParserSlot* slot) const { delete slot; }

LessonGrammarCache::ParserHandle LessonGrammarCache::TakeParser(const std::shared_ptr<XMLGrammarPool>& pool) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A parser for another pool (the schema changed since) is dropped.
    while (!idle_.empty()) {
      ParserHandle slot = std::move(idle_.back());
      idle_.pop_back();
      if (slot->pool == pool) return slot;
    }
  }
  return ParserHandle(new ParserSlot(pool));
}

void LessonGrammarCache::ReturnParser(ParserHandle slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < kMaxIdleParsers) idle_.push_back(std::move(slot));
}

struct LessonGrammarCache::Entry {
  // The file compiled: a schema replaced, rewritten or touched since is
  // compiled again.
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified {};
  off_t size = 0;
  std::shared_ptr<XMLGrammarPool> pool;  // null: the schema did not load

  bool Describes(const struct stat& info) const {
    return device == info.st_dev && inode == info.st_ino && size == info.st_size &&
           modified.tv_sec == info.st_mtim.tv_sec && modified.tv_nsec == info.st_mtim.tv_nsec;
  }
};

LessonGrammarCache::LessonGrammarCache() = default;
LessonGrammarCache::~LessonGrammarCache() { Clear(); }

void LessonGrammarCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.clear();
  entries_.clear();
}

int LessonGrammarCache::LoadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loads_;
}

std::shared_ptr<XMLGrammarPool> LessonGrammarCache::PoolFor(const std::string& schema) {
  struct stat info {};
  if (::stat(schema.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;

  std::lock_guard<std::mutex> lock(mutex_);
  auto& entry = entries_[schema];
  if (entry && entry->Describes(info)) return entry->pool;

  entry = std::make_unique<Entry>();
  entry->device = info.st_dev;
  entry->inode = info.st_ino;
  entry->modified = info.st_mtim;
  entry->size = info.st_size;
  ++loads_;

  std::string bytes, why;
  XMLSymbolicHandler handler(ToWxString(schema), wxString());
  if (!ReadWholeFile(schema, bytes, why)) {
    handler.ReportFatal(ToWxString(schema), ToWxString(why));
    return nullptr;
  }
  std::shared_ptr<XMLGrammarPool> pool(new XMLGrammarPoolImpl(XMLPlatformUtils::fgMemoryManager));
  try {
    SAXParser loader(nullptr, XMLPlatformUtils::fgMemoryManager, pool.get());
    SecurityManager security;
    Harden(loader, security, handler);
    const std::u16string systemId = Widen(schema);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), systemId.c_str(), false);
    Grammar* grammar = loader.loadGrammar(source, Grammar::SchemaGrammarType, true);
    if (!grammar || handler.GetErrorWeight() > 0) return nullptr;
  } catch (...) {
    return nullptr;
  }
  // From now on no parse can add a grammar of its own to the pool.
  pool->lockPool();
  entry->pool = pool;
  return pool;
}

// ---------------------------------------------------------------------------

std::unique_ptr<Lesson> ReadLessonFile(const std::string& path, const wxString& status, LessonGrammarCache& grammars,
                                       std::shared_ptr<XMLGrammarPool> pool) {
  XMLSymbolicHandler handler(ToWxString(path), status);

  std::string bytes, why;
  if (!ReadWholeFile(path, bytes, why)) {
    handler.ReportFatal(ToWxString(path), ToWxString(why));
    return nullptr;
  }
  if (!pool) pool = grammars.PoolFor(SchemaBeside(path));
  if (!pool) return nullptr;

  // The parser of an earlier file is reused: every setting and handler is
  // set again for this file, and each parse starts the scanner afresh. A
  // parse that ended in an exception may have left it half way, so that
  // parser is not reused.
  LessonGrammarCache::ParserHandle slot = grammars.TakeParser(pool);
  try {
    LessonParser& parser = slot->parser;
    Harden(parser, slot->security, handler);
    parser.setIdentityConstraintChecking(slot->identityConstraints);
    parser.setDocumentHandler(&handler);
    const std::u16string systemId = Widen(path);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), systemId.c_str(), false);
    parser.parse(source);
    parser.setDocumentHandler(nullptr);
    parser.setErrorHandler(nullptr);
    parser.setEntityResolver(nullptr);
  } catch (const DoctypeRefused&) {
    // Lessons come from peers; none needs a document type of its own.
    handler.ReportFatal(ToWxString(path), "Document type declarations are refused");
    return nullptr;
  } catch (...) {
    // The parser library's exceptions, a text that is not Latin-1, an
    // overlong element: the file gives no lesson.
    return nullptr;
  }
  grammars.ReturnParser(std::move(slot));
  if (handler.GetErrorWeight() > 0) return nullptr;
  return handler.TakeLesson();
}

}  // namespace quendra
