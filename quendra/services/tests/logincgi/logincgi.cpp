// A school server's login page for the tests, run by lighttpd as a CGI.
// Reads the form fields of the POST body, writes what it received to
// "seen.txt" beside itself and answers 200 when "user-id" and "password"
// equal a pair of lines of "expected.txt" (user, then password), else 403.
// Installed under a name holding "fail" it answers 500.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

int main(int, char** argv) {
  const char* script = std::getenv("SCRIPT_FILENAME");
  if ((script && std::strstr(script, "fail")) || std::strstr(argv[0], "fail")) {
    std::cout << "Status: 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\nbroken\n";
    return 0;
  }
  const char* length = std::getenv("CONTENT_LENGTH");
  std::string body(length ? std::strtoul(length, nullptr, 10) : 0, '\0');
  if (!body.empty()) std::cin.read(body.data(), static_cast<std::streamsize>(body.size()));

  std::multimap<std::string, std::string> fields;
  size_t start = 0;
  while (start <= body.size() && !body.empty()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const size_t eq = pair.find('=');
    fields.emplace(Decode(pair.substr(0, eq)), eq == std::string::npos ? std::string() : Decode(pair.substr(eq + 1)));
    start = end + 1;
  }

  std::ofstream seen("seen.txt", std::ios::binary | std::ios::trunc);
  seen << "fields " << fields.size() << "\n";
  for (const auto& [name, value] : fields) seen << name << "=" << value << "\n";
  seen.close();

  // Pairs of lines, user then password: any pair logs in.
  std::ifstream expected("expected.txt", std::ios::binary);
  std::string user, password;
  bool ok = false;
  while (!ok && std::getline(expected, user) && std::getline(expected, password)) {
    ok = fields.size() == 2 && fields.count("user-id") == 1 && fields.count("password") == 1 &&
         fields.find("user-id")->second == user && fields.find("password")->second == password;
  }
  std::cout << (ok ? "Status: 200 OK\r\n" : "Status: 403 Forbidden\r\n") << "Content-Type: text/html\r\n\r\n"
            << (ok ? "<p>Welcome</p>\n" : "<p>Who are you?</p>\n");
  return 0;
}
