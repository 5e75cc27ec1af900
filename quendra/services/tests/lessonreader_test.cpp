// The lesson reader: which files give a lesson, and what the lesson holds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/TranscodingException.hpp>

#include "quendra/services/distributelessonservice.h"
#include "quendra/services/lessonxml.h"
#include "quendra/services/tests/lessontest_helpers.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

using lessontest::LessonXml;
using lessontest::SimpleLesson;

namespace {

const std::string kFullBody =
    "<ID>Duet-7</ID>"
    "<Description>Violin and Piano</Description>"
    "<Note>Slow movement</Note>"
    "<Status>BUSY</Status>"
    "<WebPage>http://lessons.school.example/duet.html</WebPage>"
    "<Role><RoleName>Violin</RoleName><MemberName>anna</MemberName>"
    "<OptionalRole>false</OptionalRole><RoleStatus>BUSY</RoleStatus>"
    "<Location>http://lessons.school.example/v.zip</Location>"
    "<Parameters>tempo 60</Parameters><FileName>v.pat</FileName></Role>"
    "<Role><RoleName>Piano</RoleName></Role>";

const std::string kBomb =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE CooperativeLesson [\n"
    " <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
    " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
    " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
    " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
    " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
    " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
    " <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
    " <!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n"
    " <!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n"
    "]>\n"
    "<CooperativeLesson><ID>bomb</ID><Description>&i;</Description></CooperativeLesson>\n";

// The same held in an attribute, where no element-text bound applies.
std::string AttributeBomb() {
  std::string text = kBomb;
  text.replace(text.find("<CooperativeLesson>"), 19, "<CooperativeLesson Tempo=\"&i;\">");
  return text;
}

// What a file should read as: nothing, or a lesson with these texts.
struct Expect {
  std::string id, description, note, webPage;
  size_t roles = 0;
};

struct FileCase {
  const char* name;
  std::string text;
  std::optional<Expect> expect;
};

class LessonReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { lessontest::CopySchema(dir.path()); }
  std::unique_ptr<Lesson> Read(const std::string& text, const wxString& status = "READY") {
    const std::string path = lessontest::WriteFile(dir.path(), "lesson.xml", text);
    return service.ParseLessonFile(path, status);
  }
  testsupport::TempDir dir;
  DistributeLessonService service{false, ""};
  lessontest::CapturedLog log;
};

TEST_F(LessonReaderTest, FilesReadAsLessonOrNothing) {
  // A secret that an external entity would pull into the ID if it were read.
  lessontest::WriteFile(dir.path(), "secret.txt", "SECRET");
  // A permissive schema that a document might try to validate against.
  lessontest::WriteFile(dir.path(), "loose.xsd",
                        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                        "<xs:element name=\"CooperativeLesson\"><xs:complexType><xs:sequence>"
                        "<xs:any processContents=\"skip\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
                        "</xs:sequence></xs:complexType></xs:element></xs:schema>");
  const std::string xsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

  const std::vector<FileCase> cases = {
      {"minimal", SimpleLesson("L1", "Duet"), Expect{"L1", "Duet", "", "", 0}},
      {"full", LessonXml(kFullBody),
       Expect{"Duet-7", "Violin and Piano", "Slow movement", "http://lessons.school.example/duet.html", 2}},
      {"missing ID", LessonXml("<Description>Duet</Description>"), std::nullopt},
      {"empty ID", SimpleLesson("", "Duet"), std::nullopt},
      {"ID with a blank", SimpleLesson("L 1", "Duet"), std::nullopt},
      {"missing Description", LessonXml("<ID>L1</ID>"), std::nullopt},
      {"role field outside a role", LessonXml("<ID>L1</ID><Description>Duet</Description><RoleName>Violin</RoleName>"),
       std::nullopt},
      {"role without a name", SimpleLesson("L1", "Duet", "<Role><Location>x</Location></Role>"), std::nullopt},
      {"element twice", LessonXml("<ID>L1</ID><ID>L2</ID><Description>Duet</Description>"), std::nullopt},
      {"unknown element", SimpleLesson("L1", "Duet", "<Tempo>60</Tempo>"), std::nullopt},
      {"wrong root", "<Lesson><ID>L1</ID><Description>Duet</Description></Lesson>", std::nullopt},
      {"not well formed", "<CooperativeLesson><ID>L1</ID><Description>Duet", std::nullopt},
      {"empty file", "", std::nullopt},
      {"entity and chunks joined", SimpleLesson("L1", "Tom &amp; Jerry &lt;live&gt; a<![CDATA[b]]>c"),
       Expect{"L1", "Tom & Jerry <live> abc", "", "", 0}},
      {"Latin-1 text", SimpleLesson("L1", "St\xC3\xA4ndchen"), Expect{"L1", "St\xE4ndchen", "", "", 0}},
      {"Latin-1 encoded file",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><CooperativeLesson><ID>L1</ID>"
       "<Description>Caf\xE9</Description></CooperativeLesson>",
       Expect{"L1", "Caf\xE9", "", "", 0}},
      {"non-Latin-1 text", SimpleLesson("L1", "Dvo\xC5\x99\xC3\xA1k"), std::nullopt},
      {"non-Latin-1 text in an ignored element",
       LessonXml("<ID>L1</ID><Description>Duet</Description><Status>\xE2\x82\xAC</Status>"), std::nullopt},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE CooperativeLesson [<!ENTITY s SYSTEM \"secret.txt\">]>"
       "<CooperativeLesson><ID>&s;</ID><Description>Duet</Description></CooperativeLesson>",
       std::nullopt},
      {"external DTD",
       "<?xml version=\"1.0\"?><!DOCTYPE CooperativeLesson SYSTEM \"secret.txt\">"
       "<CooperativeLesson><ID>L1</ID><Description>Duet</Description></CooperativeLesson>",
       std::nullopt},
      {"internal entity",
       "<?xml version=\"1.0\"?><!DOCTYPE CooperativeLesson [<!ENTITY who \"anna\">]>"
       "<CooperativeLesson><ID>L1</ID><Description>Duet for &who; and bob</Description>"
       "</CooperativeLesson>",
       std::nullopt},
      {"entity expansion bomb", kBomb, std::nullopt},
      {"entity expansion bomb in an attribute", AttributeBomb(), std::nullopt},
      {"foreign schema hint on a valid lesson",
       LessonXml("<ID>L1</ID><Description>Duet</Description>", xsi + " xsi:noNamespaceSchemaLocation=\"loose.xsd\""),
       Expect{"L1", "Duet", "", "", 0}},
      {"foreign schema hint on an invalid lesson",
       LessonXml("<Description>Duet</Description>", xsi + " xsi:noNamespaceSchemaLocation=\"loose.xsd\""),
       std::nullopt},
      {"foreign namespace with its own schema",
       "<CooperativeLesson xmlns=\"urn:other\"" + xsi +
           " xsi:schemaLocation=\"urn:other loose.xsd\"><Description>Duet</Description>"
           "</CooperativeLesson>",
       std::nullopt},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lesson = Read(c.text);
    if (!c.expect) {
      EXPECT_EQ(lesson, nullptr);
      continue;
    }
    ASSERT_NE(lesson, nullptr);
    EXPECT_EQ(ToStdString(lesson->GetID()), c.expect->id);
    EXPECT_EQ(ToStdString(lesson->GetDescription()), c.expect->description);
    EXPECT_EQ(ToStdString(lesson->GetNote()), c.expect->note);
    EXPECT_EQ(ToStdString(lesson->GetWebPage()), c.expect->webPage);
    EXPECT_EQ(lesson->GetRoles().size(), c.expect->roles);
    EXPECT_EQ(lesson->GetStatus(), "READY");
  }
  EXPECT_FALSE(log.Contains("SECRET"));
  // Every document type is refused before its entities are looked at.
  EXPECT_TRUE(log.Contains("Document type declarations are refused"));
  EXPECT_FALSE(log.Contains("External entity refused"));
  EXPECT_FALSE(log.Contains("entity expansions"));
}

// A lesson that declares a document type is refused as soon as the
// declaration is met: a large expansion costs nothing (no time limit here;
// the bomb would take seconds and gigabytes) and the file gives no lesson.
TEST_F(LessonReaderTest, DocumentTypeIsRefusedBeforeAnythingIsExpanded) {
  std::string huge =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE CooperativeLesson [\n"
      " <!ENTITY a \"" +
      std::string(1000, 'a') + "\">\n";
  char previous = 'a';
  for (char name = 'b'; name <= 'z'; ++name, ++previous) {
    huge += " <!ENTITY " + std::string(1, name) + " \"";
    for (int i = 0; i < 10; ++i) huge += std::string("&") + previous + ";";
    huge += "\">\n";
  }
  huge += "]>\n<CooperativeLesson Tempo=\"&z;\"><ID>x</ID><Description>&z;</Description></CooperativeLesson>\n";
  const std::string cases[] = {huge, kBomb, AttributeBomb()};
  for (const auto& text : cases) {
    log.lines.clear();
    EXPECT_EQ(Read(text), nullptr);
    EXPECT_TRUE(log.Contains("Document type declarations are refused"));
  }
}

TEST_F(LessonReaderTest, FullLessonKeepsEveryRoleFieldAndTheCallersPathAndStatus) {
  const std::string path = lessontest::WriteFile(dir.path(), "full.xml", LessonXml(kFullBody));
  const auto lesson = service.ParseLessonFile(path, "bob");
  ASSERT_NE(lesson, nullptr);
  EXPECT_EQ(ToStdString(lesson->GetFilePath()), path);
  EXPECT_EQ(lesson->GetStatus(), "bob");  // the file's "BUSY" is never stored
  ASSERT_EQ(lesson->GetRoles().size(), 2u);
  const Role& violin = lesson->GetRoles()[0];
  EXPECT_EQ(violin.GetRoleName(), "Violin");
  EXPECT_EQ(violin.GetMemberName(), "anna");
  EXPECT_FALSE(violin.IsOptional());
  EXPECT_EQ(violin.GetRoleStatus(), "BUSY");
  EXPECT_EQ(violin.GetLocation(), "http://lessons.school.example/v.zip");
  EXPECT_EQ(violin.GetParameters(), "tempo 60");
  EXPECT_EQ(violin.GetFileName(), "v.pat");
  const Role& piano = lesson->GetRoles()[1];
  EXPECT_EQ(piano.GetRoleName(), "Piano");
  EXPECT_EQ(piano.GetMemberName(), "");
  EXPECT_TRUE(piano.IsOptional());
  EXPECT_EQ(piano.GetRoleStatus(), "READY");
  EXPECT_EQ(piano.GetLocation(), "");
}

TEST_F(LessonReaderTest, OnlyExactlyFalseMakesARoleMandatory) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"false", false}, {"False", true}, {"0", true},  {" false", true},
      {"true", true},   {"", true},      {"no", true}, {"false ", true},
  };
  for (const auto& [text, optional] : cases) {
    SCOPED_TRACE("OptionalRole '" + text + "'");
    const auto lesson = Read(
        SimpleLesson("L1", "Duet", "<Role><RoleName>V</RoleName><OptionalRole>" + text + "</OptionalRole></Role>"));
    ASSERT_NE(lesson, nullptr);
    EXPECT_EQ(lesson->GetRoles().at(0).IsOptional(), optional);
  }
}

TEST_F(LessonReaderTest, EmptyOrMissingRoleStatusReadsReady) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<RoleStatus></RoleStatus>", "READY"},
      {"<RoleStatus/>", "READY"},
      {"", "READY"},
      {"<RoleStatus>BUSY</RoleStatus>", "BUSY"},
      {"<RoleStatus>Busy</RoleStatus>", "Busy"},
  };
  for (const auto& [element, status] : cases) {
    SCOPED_TRACE(element);
    const auto lesson = Read(SimpleLesson("L1", "Duet", "<Role><RoleName>V</RoleName>" + element + "</Role>"));
    ASSERT_NE(lesson, nullptr);
    EXPECT_EQ(ToStdString(lesson->GetRoles().at(0).GetRoleStatus()), status);
  }
}

TEST_F(LessonReaderTest, RolesKeepFileOrderAndDuplicateNames) {
  const auto lesson = Read(SimpleLesson("L1", "Quartet",
                                        "<Role><RoleName>Violin</RoleName><Parameters>1</Parameters></Role>"
                                        "<Role><RoleName>Viola</RoleName></Role>"
                                        "<Role><RoleName>Violin</RoleName><Parameters>2</Parameters></Role>"));
  ASSERT_NE(lesson, nullptr);
  ASSERT_EQ(lesson->GetRoles().size(), 3u);
  EXPECT_EQ(lesson->GetRoles()[0].GetParameters(), "1");
  EXPECT_EQ(lesson->GetRoles()[1].GetRoleName(), "Viola");
  EXPECT_EQ(lesson->GetRoles()[2].GetParameters(), "2");
}

TEST_F(LessonReaderTest, MissingFileOrSchemaGivesNothingAndIsLogged) {
  EXPECT_EQ(service.ParseLessonFile((dir.path() / "absent.xml").string(), "READY"), nullptr);
  EXPECT_TRUE(log.Contains("FATAL ERROR"));

  testsupport::TempDir bare;  // a valid lesson, but no schema beside it
  const std::string path = lessontest::WriteFile(bare.path(), "l.xml", SimpleLesson("L1", "Duet"));
  EXPECT_EQ(service.ParseLessonFile(path, "READY"), nullptr);
}

// Paths that hold no readable lesson file give nothing and say why; none
// of them blocks the reader (a pipe without a writer least of all).
TEST_F(LessonReaderTest, PathsThatAreNotLessonFilesGiveNothingAndSayWhy) {
  const std::filesystem::path folder = dir.path() / "folder.xml";
  std::filesystem::create_directory(folder);
  const std::filesystem::path pipe = dir.path() / "pipe.xml";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::filesystem::path large = dir.path() / "large.xml";
  lessontest::WriteFile(dir.path(), "large.xml", SimpleLesson("L1", "Duet"));
  std::filesystem::resize_file(large, (16u << 20) + 1);
  struct Case {
    std::filesystem::path path;
    const char* why;
  };
  const Case cases[] = {{dir.path() / "absent.xml", "The file does not exist"},
                        {dir.path() / "absent" / "l.xml", "The file does not exist"},
                        {folder, "The path is not a regular file"},
                        {pipe, "The path is not a regular file"},
                        {large, "The file is too large"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    log.lines.clear();
    EXPECT_EQ(service.ParseLessonFile(c.path.string(), "READY"), nullptr);
    EXPECT_TRUE(log.Contains(c.why));
  }
  // A lesson read after them is read whole.
  const auto lesson = Read(SimpleLesson("L2", "Trio"));
  ASSERT_NE(lesson, nullptr);
  EXPECT_EQ(ToStdString(lesson->GetDescription()), "Trio");
}

TEST_F(LessonReaderTest, ParserComplaintsAreLoggedWithPlaceAndWeight) {
  EXPECT_EQ(Read(LessonXml("<Description>Duet</Description>")), nullptr);
  ASSERT_FALSE(log.lines.empty());
  // "ERROR <system id>(<line>:<column>): <message>"
  const std::string expectedStart = "ERROR " + (dir.path() / "lesson.xml").string() + "(";
  bool found = false;
  for (const auto& line : log.lines)
    if (line.rfind(expectedStart, 0) == 0 && line.find("):") != std::string::npos) found = true;
  EXPECT_TRUE(found) << log.lines.front();
}

TEST_F(LessonReaderTest, SchemaIsLoadedOnceAndAgainWhenItChanges) {
  ASSERT_TRUE(service.InitializeXml());
  LessonGrammarCache grammars;  // goes before the service releases the library
  const std::string path = lessontest::WriteFile(dir.path(), "a.xml", SimpleLesson("L1", "Duet"));
  for (int i = 0; i < 5; ++i) ASSERT_NE(ReadLessonFile(path, "READY", grammars), nullptr);
  EXPECT_EQ(grammars.LoadCount(), 1);

  // A schema that now demands a Note refuses the same file.
  std::string schema;
  {
    std::ifstream in(dir.path() / "CooperativeLessonSchema.xsd");
    schema.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string optionalNote = "<xs:element name=\"Note\" type=\"xs:string\" minOccurs=\"0\"/>";
  const size_t at = schema.find(optionalNote);
  ASSERT_NE(at, std::string::npos);
  schema.replace(at, optionalNote.size(), "<xs:element name=\"Note\" type=\"xs:string\"/>");
  lessontest::WriteFile(dir.path(), "CooperativeLessonSchema.xsd", schema);
  EXPECT_EQ(ReadLessonFile(path, "READY", grammars), nullptr);
  EXPECT_EQ(grammars.LoadCount(), 2);

  // A broken schema refuses everything, and is not compiled again each time.
  lessontest::WriteFile(dir.path(), "CooperativeLessonSchema.xsd", "<xs:schema");
  EXPECT_EQ(ReadLessonFile(path, "READY", grammars), nullptr);
  EXPECT_EQ(ReadLessonFile(path, "READY", grammars), nullptr);
  EXPECT_EQ(grammars.LoadCount(), 3);
}

TEST_F(LessonReaderTest, IdentityConstraintsOfTheSchemaAreChecked) {
  const std::string twoViolins = SimpleLesson("L1", "Quartet",
                                              "<Role><RoleName>Violin</RoleName></Role>"
                                              "<Role><RoleName>Viola</RoleName></Role>"
                                              "<Role><RoleName>Violin</RoleName></Role>");
  ASSERT_NE(Read(twoViolins), nullptr);  // the shipped schema has no constraint

  // A schema whose role names must be unique refuses the same file.
  std::string schema;
  {
    std::ifstream in(dir.path() / "CooperativeLessonSchema.xsd");
    schema.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t lessonEnd = schema.rfind("</xs:element>");
  ASSERT_NE(lessonEnd, std::string::npos);
  schema.insert(lessonEnd,
                "<xs:unique name=\"RoleNames\"><xs:selector xpath=\"Role\"/>"
                "<xs:field xpath=\"RoleName\"/></xs:unique>");
  lessontest::WriteFile(dir.path(), "CooperativeLessonSchema.xsd", schema);
  EXPECT_EQ(Read(twoViolins), nullptr);
  const auto distinct = Read(SimpleLesson("L2", "Duo",
                                          "<Role><RoleName>Violin</RoleName></Role>"
                                          "<Role><RoleName>Viola</RoleName></Role>"));
  ASSERT_NE(distinct, nullptr);
  EXPECT_EQ(distinct->GetRoles().size(), 2u);
}

TEST_F(LessonReaderTest, LibraryCanBeReleasedAndSetUpAgain) {
  const std::string path = lessontest::WriteFile(dir.path(), "a.xml", SimpleLesson("L1", "Duet"));
  ASSERT_NE(service.ParseLessonFile(path, "READY"), nullptr);
  service.TerminateXml();
  service.TerminateXml();  // a second release does nothing
  ASSERT_TRUE(service.InitializeXml());
  EXPECT_NE(service.ParseLessonFile(path, "READY"), nullptr);
}

TEST_F(LessonReaderTest, ShippedSampleLessonsAreValid) {
  testsupport::TempDir copy;
  int samples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(lessontest::ShippedLessonFolder())) {
    if (entry.path().extension() != ".xml") continue;
    ++samples;
    SCOPED_TRACE(entry.path().string());
    const auto lesson = service.ParseLessonFile(entry.path().string(), "READY");
    ASSERT_NE(lesson, nullptr);
    EXPECT_FALSE(lesson->GetID().empty());
    EXPECT_FALSE(lesson->GetRoles().empty());
  }
  EXPECT_GE(samples, 3);
}

// The handler on its own, fed as the parser feeds it.
class EmptyAttributes : public xercesc::AttributeList {
 public:
  XMLSize_t getLength() const override { return 0; }
  const XMLCh* getName(const XMLSize_t) const override { return nullptr; }
  const XMLCh* getType(const XMLSize_t) const override { return nullptr; }
  const XMLCh* getValue(const XMLSize_t) const override { return nullptr; }
  const XMLCh* getType(const XMLCh* const) const override { return nullptr; }
  const XMLCh* getValue(const XMLCh* const) const override { return nullptr; }
  const XMLCh* getValue(const char* const) const override { return nullptr; }
};

class LessonHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.InitializeXml()); }
  void Start(const std::u16string& name) { handler.startElement(name.c_str(), attributes); }
  void Text(const std::u16string& text) { handler.characters(text.c_str(), text.size()); }
  void End(const std::u16string& name) { handler.endElement(name.c_str()); }
  void Element(const std::u16string& name, const std::u16string& text) {
    Start(name);
    Text(text);
    End(name);
  }
  DistributeLessonService service{false, ""};
  XMLSymbolicHandler handler{"Lesson/x.xml", "bob"};
  EmptyAttributes attributes;
  lessontest::CapturedLog log;
};

TEST_F(LessonHandlerTest, TextInChunksIsJoinedAndATwiceSeenElementKeepsTheLast) {
  Start(u"CooperativeLesson");
  Text(u"\n  ");
  Element(u"ID", u"first");
  Element(u"ID", u"second");
  Start(u"Description");
  for (const auto* chunk : {u"Tom ", u"&", u" Jerry"}) Text(chunk);
  End(u"Description");
  Start(u"Role");
  Element(u"RoleName", u"Violin");
  End(u"Role");
  Element(u"RoleName", u"changed after the role ended");
  End(u"CooperativeLesson");

  const auto lesson = handler.TakeLesson();
  ASSERT_NE(lesson, nullptr);
  EXPECT_EQ(lesson->GetID(), "second");
  EXPECT_EQ(lesson->GetDescription(), "Tom & Jerry");
  EXPECT_EQ(lesson->GetFilePath(), "Lesson/x.xml");
  EXPECT_EQ(lesson->GetStatus(), "bob");
  ASSERT_EQ(lesson->GetRoles().size(), 1u);
  EXPECT_EQ(lesson->GetRoles()[0].GetRoleName(), "Violin");
}

TEST_F(LessonHandlerTest, ElementsWithoutALessonOrRoleChangeNothing) {
  Element(u"ID", u"x");
  Element(u"RoleName", u"y");
  EXPECT_EQ(handler.TakeLesson(), nullptr);
}

TEST_F(LessonHandlerTest, OverlongElementTextStopsTheParse) {
  Start(u"CooperativeLesson");
  Start(u"Note");
  const std::u16string chunk(64 * 1024, u'x');
  EXPECT_THROW(for (size_t n = 0; n <= XMLSymbolicHandler::kMaxElementText / chunk.size(); ++n) Text(chunk),
               std::length_error);
  EXPECT_GE(handler.GetErrorWeight(), 10);
}

TEST_F(LessonHandlerTest, ReportsAreWeighedAndLogged) {
  struct Case {
    void (XMLSymbolicHandler::*report)(const xercesc::SAXParseException&);
    const char* line;
    wxLogLevel level;
    int weight;
  };
  const Case cases[] = {
      {&XMLSymbolicHandler::warning, "WARNING doc.xml(3:7): odd", wxLOG_Message, 1},
      {&XMLSymbolicHandler::error, "ERROR doc.xml(3:7): odd", wxLOG_Message, 2},
      {&XMLSymbolicHandler::fatalError, "FATAL ERROR doc.xml(3:7): odd", wxLOG_Error, 10},
  };
  const xercesc::SAXParseException e(u"odd", u"", u"doc.xml", 3, 7);
  int total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    (handler.*c.report)(e);
    total += c.weight;
    EXPECT_EQ(handler.GetErrorWeight(), total);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), c.line);
    EXPECT_EQ(log.levels.back(), c.level);
  }
  handler.resetErrors();
  EXPECT_EQ(handler.GetErrorWeight(), 0);
}

TEST_F(LessonHandlerTest, Latin1StringConvertsOrRefuses) {
  EXPECT_EQ(Latin1String(nullptr).str(), "");
  EXPECT_EQ(Latin1String(u"").str(), "");
  EXPECT_EQ(Latin1String(u"Caf\u00e9 \u00b7").str(), "Caf\xE9 \xB7");
  EXPECT_THROW(Latin1String(u"\u20ac"), xercesc::TranscodingException);
  EXPECT_EQ(Latin1String(u"a\u20ac", true).str(), "a&#x20AC;");
}

}  // namespace

}  // namespace quendra
