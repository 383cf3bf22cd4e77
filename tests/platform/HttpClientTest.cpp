#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/http/Address.h"
#include "platform/http/ChunkedBody.h"
#include "platform/http/SoupHttpClient.h"
#include "tests/support/ExactCopy.h"
#include "tests/support/RunUntil.h"
#include "tests/support/SiteServer.h"
#include "tests/support/TemporaryFolder.h"

// The client and a real server, in one main loop.
namespace {
// GCC 12's leak sanitizer dies of the memory that threads of the TLS library have.
bool hasEncrypted = false;
}  // namespace
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the sanitizer's name
extern "C" int __lsan_is_turned_off() {
  return hasEncrypted ? 1 : 0;
}

namespace tamsel {
namespace {

using namespace std::string_literals;
using test::finish;
using test::runUntil;
using testing::HasSubstr;
using Answer = test::SiteServer::Answer;
using Response = HttpClient::Response;

std::string failure(Task<Response> task) {
  try {
    return "status " + std::to_string(finish(std::move(task)).status);
  } catch (const HttpClient::TransportError& error) {
    return error.what();
  }
}

std::string compressed(const std::string& text, GZlibCompressorFormat format) {
  GConverter* converter = G_CONVERTER(g_zlib_compressor_new(format, 1));
  std::array<char, 1 << 16> piece;
  std::string result;
  gsize at = 0;
  for (GConverterResult state = G_CONVERTER_CONVERTED; state != G_CONVERTER_FINISHED;) {
    gsize read = 0, written = 0;
    state = g_converter_convert(converter, text.data() + at, text.size() - at, piece.data(),
                                piece.size(), G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    at += read;
    result.append(piece.data(), written);
  }
  g_object_unref(converter);
  return result;
}

std::string gzip(const std::string& text) {
  return compressed(text, G_ZLIB_COMPRESSOR_FORMAT_GZIP);
}

Answer zipped(std::size_t zeroCount) {
  return {.body = gzip(std::string(zeroCount, '\0')), .headers = {{"Content-Encoding", "gzip"}}};
}

const std::string list = "||ads.example^\n";

// Answers, byte by byte.
std::string ok(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}
std::string sized(const std::string& body, const std::string& headers = "") {
  return ok("Content-Length: " + std::to_string(body.size()) + "\r\n" + headers, body);
}
std::string chunked(const std::string& chunks, const std::string& headers = "") {
  return ok("Transfer-Encoding: chunked\r\n" + headers, chunks);
}
// In two chunks, without the last one.
std::string chunks(const std::string& body) {
  std::string result;
  for (const std::string& piece : {body.substr(0, 4), body.substr(4)}) {
    std::array<char, 20> size;
    g_snprintf(size.data(), size.size(), "%zx\r\n", piece.size());
    result += size.data() + piece + "\r\n";
  }
  return result;
}
std::string encoded(const std::string& coding, const std::string& body) {
  return sized(body, "Content-Encoding: " + coding + "\r\n");
}

class HttpClientTest : public testing::Test {
 protected:
  HttpClientTest() {
    g_log_set_default_handler(
        [](const char* domain, GLogLevelFlags level, const char* message, gpointer) {
          if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
            ADD_FAILURE() << domain << ": " << message;
          }
        },
        nullptr);
  }
  ~HttpClientTest() override {
    runUntil([this] { return server.open == 0; });
    g_log_set_default_handler(g_log_default_handler, nullptr);
  }

  std::string url(const std::string& path) const { return server.url() + path; }
  Task<Response> get(const std::string& path) { return client->get(url(path)); }
  void serve(const std::map<std::string, Answer>& answers) {
    for (const auto& [path, answer] : answers) server.pages[url(path)] = answer;
  }

  test::SiteServer server;
  std::optional<SoupHttpClient> client{std::in_place,
                                       SoupHttpClient::Options{.timeout = std::chrono::seconds(1)}};
};

TEST_F(HttpClientTest, AnswersWithStatusAndBody) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i % 251);
  const std::string zip = gzip(list), end = "0\r\n\r\n", again = "HTTP/1.1 103 Early Hints\r\n\r\n";
  std::string manyChunks;
  for (int i = 0; i < 20000; ++i) manyChunks += "1\r\n!\r\n";
  const auto raw = [](std::string text) { return Answer{.raw = std::move(text)}; };
  const std::tuple<Answer, unsigned, std::string> cases[] = {
      {{"! Title: x\n"}, 200, "! Title: x\n"},
      {{}, 200, ""},
      {{"\0\xFF\r\n"s + bytes}, 200, "\0\xFF\r\n"s + bytes},
      {raw("HTTP/1.0 200 OK\r\n\r\nuntil the end"), 200, "until the end"},
      // Chunks.
      {raw(chunked("00F ;x=y;z\r\n" + list + "\r\n000\r\nX: y\r\n\r\nmore")), 200, list},
      {raw(chunked("f\n" + list + "\n0\n\n")), 200, list},
      {raw(chunked(manyChunks + end)), 200, std::string(20000, '!')},
      {raw(chunked(end)), 200, ""},
      // Lengths.
      {raw(sized(list) + "more"), 200, list},
      {raw(sized(list, "Content-Length: 15\r\n")), 200, list},
      {raw(again + again + sized(list)), 200, list},
      {{.raw = ok("Content-Length: 900\r\nConnection: close\r\n", ""),
        .endless = std::string(20, '!'),
        .millisecondsBetween = 10},
       200,
       std::string(900, '!')},
      // Encodings.
      {zipped(100000), 200, std::string(100000, '\0')},
      {raw(encoded("identity", list)), 200, list},
      {raw(encoded("X-GZip", zip)), 200, list},
      {raw(encoded("gzip", zip + gzip("") + zip)), 200, list + list},
      {raw(encoded("gzip, identity, gzip", gzip(zip))), 200, list},
      {raw(encoded("deflate", compressed(list, G_ZLIB_COMPRESSOR_FORMAT_ZLIB))), 200, list},
      {raw(encoded("deflate", compressed(list, G_ZLIB_COMPRESSOR_FORMAT_RAW))), 200, list},
      // Without a body, or with one that nobody needs.
      {raw("HTTP/1.1 204 No Content\r\nContent-Length: 15\r\n\r\n" + list), 204, ""},
      {raw("HTTP/1.1 304 Not Modified\r\n\r\n"), 304, ""},
      {raw("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"), 302, ""},
      {{.body = "why", .status = 500}, 500, ""},
      {{.raw = "HTTP/1.1 404 Not Found\r\n\r\n", .endless = bytes}, 404, ""}};
  client.emplace(SoupHttpClient::Options{.patience = std::chrono::milliseconds(100)});
  for (const auto& [answer, status, body] : cases) {
    serve({{"/x", answer}});
    const Response response = finish(get("/x"));
    EXPECT_EQ(response.status, status) << body.substr(0, 20);
    EXPECT_TRUE(response.body == body) << body.substr(0, 20) << ' ' << response.body.size();
  }
}

TEST_F(HttpClientTest, FollowsRedirects) {
  for (const unsigned status : {301U, 302U, 303U, 307U, 308U}) {
    serve({{"/a", {.status = status, .redirect = "/b"}},
           {"/b", {.status = status, .redirect = url("/c?d")}},
           {"/c", {"there"}},
           {"/lost", {.status = status, .redirect = "/missing"}}});
    EXPECT_EQ(finish(get("/a")).body, "there") << status;
    EXPECT_EQ(finish(get("/lost")).status, 404) << status;
  }
}

struct Broken {
  const char* what;
  Answer answer;
  /// How it begins.
  std::string error;
};

std::string replaced(std::string text, std::size_t at, char c) {
  text.at(at) = c;
  return text;
}

std::vector<Broken> brokenAnswers() {
  const std::string zip = gzip(list), end = "0\r\n\r\n", huge(40000, 'x');
  const std::string deflated = compressed(list, G_ZLIB_COMPRESSOR_FORMAT_ZLIB);
  const std::string bomb = gzip(std::string(HttpClient::maxBodyLength + 1, '\0'));
  const std::string head = ok("", "").substr(0, 17);
  const std::string isCut = "The connection ended before the answer did.",
                    hasNoSize = "The answer was damaged on its way: a chunk has no size.",
                    isTooLarge = "The answer is larger than 256 MiB.",
                    isTooSlow = "The server sends too slowly.",
                    hasNoAnswer = "The server does not come to its answer.",
                    isNoHttp = "Could not parse HTTP response",
                    isReset = "Error receiving data: Connection reset by peer";
  const auto raw = [](std::string text) { return Answer{.raw = std::move(text)}; };
  const auto reset = [](std::string text) {
    return Answer{.raw = std::move(text), .resets = true};
  };
  const auto endless = [](std::string text, const std::string& more) {
    return Answer{.raw = std::move(text), .endless = more};
  };
  const auto slow = [](std::string text, const std::string& more) {
    return Answer{.raw = std::move(text), .endless = more, .millisecondsBetween = 10};
  };
  return {
      // Chunks that end too early, or are none.
      {"no chunk", raw(chunked("")), isCut},
      {"cut in a size", raw(chunked("1")), isCut},
      {"cut in a chunk", raw(chunked("9\r\n||ads")), isCut},
      {"cut behind a chunk", raw(chunked("4\r\n||ad\r\n")), isCut},
      {"no last chunk", raw(chunked(chunks(list))), isCut},
      {"no end of the trailer", raw(chunked(chunks(list) + "0\r\n")), isCut},
      {"cut in the trailer", raw(chunked(chunks(list) + "0\r\nX: y\r\n")), isCut},
      {"a size of letters", raw(chunked("zz\r\n||\r\n" + end)), hasNoSize},
      {"no size", raw(chunked("\r\n||\r\n" + end)), hasNoSize},
      {"a negative size", raw(chunked("-2\r\n||\r\n" + end)), hasNoSize},
      {"a size with 0x", raw(chunked("0x2\r\n||\r\n" + end)), hasNoSize},
      {"a huge size", raw(chunked("FFFFFFFFFFFFFFFFFF\r\n||\r\n" + end)), isTooLarge},
      {"a size beyond the limit", raw(chunked("10000001\r\n||\r\n" + end)), isTooLarge},
      {"longer than its size", raw(chunked("1\r\n||ads\r\n" + end)),
       "The answer was damaged on its way: a chunk is longer than its size."},
      {"a line without end", raw(chunked("1;" + huge + "\r\n|\r\n" + end)),
       "The answer was damaged on its way: a line between its chunks is too long."},
      {"an endless extension", endless(chunked("1;"), huge),
       "The answer was damaged on its way: a line between"},
      {"an endless trailer", endless(chunked(chunks(list) + "0\r\n"), "X: y\r\n"),
       "The answer was damaged on its way: its trailer is too long."},
      {"no chunks", raw(chunked(list)), hasNoSize},
      {"reset in tiny chunks", reset(chunked("1\r\n|\r\n1\r\n|\r\n")), isReset},

      // Lengths.
      {"shorter than its length", raw(ok("Content-Length: 99\r\n", list)), "Connection terminated"},
      {"the same, not kept alive", raw(ok("Connection: close\r\nContent-Length: 99\r\n", list)),
       isCut},
      {"the same, HTTP/1.0", raw("HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\n" + list), isCut},
      {"two lengths", raw(sized(list, "Content-Length: 3\r\n")),
       "The server does not know how long its answer is: “15, 3”."},
      {"two lengths in one", raw(ok("Content-Length: 15, 3\r\n", list)),
       "Unrecognized HTTP response encoding"},
      {"a length of letters", raw(ok("Content-Length: x\r\n", list)),
       "Unrecognized HTTP response encoding"},
      {"a negative length", raw(ok("Content-Length: -1\r\n", list)),
       "The server does not know how long its answer is: “-1”."},
      {"a length and more", raw(ok("Content-Length: 15x\r\n", list)),
       "Unrecognized HTTP response encoding"},
      {"an enormous length", raw(ok("Content-Length: 99999999999999999999\r\n", list)), isTooLarge},
      {"a length beyond the limit", raw(ok("Content-Length: 268435457\r\n", list)), isTooLarge},
      {"a length and chunks", raw(chunked(chunks(list) + end, "Content-Length: 15\r\n")),
       "The server gives its answer two lengths."},
      {"unknown transfer encoding", raw(ok("Transfer-Encoding: gzip, chunked\r\n", list)),
       "Unrecognized HTTP response encoding"},
      {"no length, and nothing", raw(ok("", "")), isCut},
      {"a part",
       raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-14/99\r\nContent-Length: "
           "15\r\n\r\n" +
           list),
       "The server sent only a part"},

      // Encodings.
      {"gzip, cut in its header", raw(encoded("gzip", zip.substr(0, 7))),
       "The answer's gzip data has no end."},
      {"gzip, cut in its data", raw(encoded("gzip", zip.substr(0, 15))),
       "The answer's gzip data has no end."},
      {"gzip, cut in its trailer", raw(encoded("gzip", zip.substr(0, zip.size() - 1))),
       "The answer's gzip data has no end."},
      {"gzip without trailer", raw(encoded("gzip", zip.substr(0, zip.size() - 8))),
       "The answer's gzip data has no end."},
      {"gzip, cut with the connection", raw(ok("Content-Encoding: gzip\r\n", zip.substr(0, 20))),
       "The answer's gzip data has no end."},
      {"gzip, cut in chunks",
       raw(chunked(chunks(zip.substr(0, 20)) + end, "Content-Encoding: gzip\r\n")),
       "The answer's gzip data has no end."},
      {"gzip with another checksum", raw(encoded("gzip", replaced(zip, zip.size() - 8, '!'))),
       "The answer's gzip data is damaged."},
      {"gzip with another length", raw(encoded("gzip", replaced(zip, zip.size() - 4, '!'))),
       "The answer's gzip data is damaged."},
      {"damaged gzip", raw(encoded("gzip", replaced(zip, 10, '\xFF'))),
       "The answer's gzip data is damaged."},
      {"gzip, then something else", raw(encoded("gzip", zip + "more")),
       "Behind the answer's gzip data comes something else."},
      {"gzip, then half a file of it", raw(encoded("gzip", zip + zip.substr(0, 20))),
       "The answer's gzip data has no end."},
      {"empty gzip", raw(encoded("gzip", "")), "The answer's gzip data has no end."},
      {"gzip that is none", raw(encoded("gzip", list)), "The answer's gzip data is damaged."},
      {"gzip that is gzip once only", raw(encoded("gzip, gzip", zip)),
       "The answer's gzip data is damaged."},
      {"gzip in gzip, cut", raw(encoded("gzip, gzip", gzip(zip.substr(0, 20)))),
       "The answer's gzip data has no end."},
      {"gzip five times", raw(encoded("gzip,gzip,gzip,gzip,gzip", zip)),
       "The answer is encoded too many times."},
      {"gzip that unfolds", raw(encoded("gzip, gzip", gzip(bomb))), isTooLarge},
      {"cut deflate", raw(encoded("deflate", deflated.substr(0, 9))),
       "The answer's deflate data has no end."},
      {"damaged deflate", raw(encoded("deflate", replaced(deflated, deflated.size() - 1, '!'))),
       "The answer's deflate data is damaged."},
      {"zstd", raw(encoded("zstd", list)), "The answer is in the encoding “zstd”"},
      {"br", raw(encoded("br", list)), "The answer is in the encoding “br”"},
      {"compress", raw(encoded("compress", list)), "The answer is in the encoding “compress”"},
      {"foo behind gzip", raw(encoded("gzip, foo", list)), "The answer is in the encoding “foo”"},

      // No HTTP.
      {"nothing", raw(""), "Connection terminated"},
      {"another protocol", raw("SSH-2.0-x\r\n"), isNoHttp},
      {"HTTP/0.9", raw(list), isNoHttp},
      {"bytes", raw("\0\xFF\0\x01\r\n\r\n"s), isNoHttp},
      {"a status line only", raw(head), isCut},
      {"half a status line", raw("HTTP/1.1 2"), isNoHttp},
      {"no number in it", raw("HTTP/1.1 OK\r\n\r\n" + list), isNoHttp},
      {"HTTP/3.0", raw("HTTP/3.0 200 OK\r\n\r\n" + list), isNoHttp},
      {"headers without end", raw(head + "X: y\r\n"), isCut},
      {"cut headers", raw(head + "Content-Len"), isNoHttp},
      {"endless headers", endless(head, "X: y\r\n"), "Header too big"},
      {"an endless header", endless(head + "X: ", huge), "Header too big"},
      {"NUL in a header", raw(ok("X: \0\r\nContent-Encoding: gzip\r\n"s, list)), isNoHttp},
      {"interim answers without end", endless("", "HTTP/1.1 100 Continue\r\n\r\n"), hasNoAnswer},
      {"another protocol, switched to", raw("HTTP/1.1 101 Switching Protocols\r\n\r\n" + list),
       isNoHttp},

      // Connections that break.
      {"reset at once", reset(""), isReset},
      {"reset in the headers", reset(head), isReset},
      {"reset in the body", reset(ok("Content-Length: 99\r\n", list)), isReset},
      {"reset where the body could end", reset(ok("", list)), isReset},
      {"reset between chunks", reset(chunked(chunks(list))), isReset},

      // Too much, too slowly.
      {"an endless body", endless(ok("", ""), std::string(1 << 20, '!')), isTooLarge},
      {"endless chunks", endless(chunked(""), chunks(std::string(1 << 20, '!'))), isTooLarge},
      {"a body byte by byte", slow(ok("Content-Length: 99\r\n", ""), "x"), isTooSlow},
      {"chunks byte by byte", slow(chunked("99\r\n"), "x"), isTooSlow},
      {"headers byte by byte", slow(head + "X: ", "y"), isTooSlow},
      {"nothing, slowly", {.raw = "", .hangs = true}, isTooSlow},
      {"half, then nothing", {.raw = sized(list).substr(0, 50), .hangs = true}, isTooSlow},

      // Redirects.
      {"to a file", {.redirect = "file:///etc/hostname"}, "Invalid URI “file:///etc/hostname”"},
      {"to a script", {.redirect = "javascript:alert(1)"}, "Invalid URI “javascript:alert(1)”"},
      {"to nowhere", {.redirect = "http://"}, "Invalid URI “http:///”"},
      {"to itself", {.redirect = "/x"}, "Too many redirects"},
      {"to a closed port",
       {.redirect = "http://127.0.0.1:1/"},
       "Could not connect to 127.0.0.1: Connection refused"},
      {"with an endless body", endless("HTTP/1.1 302 Found\r\nLocation: /y\r\n\r\n", huge),
       hasNoAnswer},
      {"with a slow body", slow("HTTP/1.1 302 Found\r\nLocation: /y\r\n\r\n", "x"), isTooSlow},
      {"to a login, endless", endless("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic\r\n\r\n", huge),
       hasNoAnswer},
  };
}

TEST_F(HttpClientTest, SaysWhatIsWrongWithAnAnswer) {
  client.emplace(SoupHttpClient::Options{.timeout = std::chrono::seconds(1),
                                         .patience = std::chrono::milliseconds(100)});
  for (const auto& [what, answer, error] : brokenAnswers()) {
    serve({{"/x", answer}});
    EXPECT_THAT(failure(get("/x")), testing::StartsWith(error)) << what;
    runUntil([this] { return server.open == 0; });
  }
}

// Wherever it is cut, headers included.
TEST_F(HttpClientTest, TakesOnlyWholeAnswers) {
  const std::string zip = gzip(list), coding = "Content-Encoding: gzip\r\n";
  const std::string complete[] = {
      sized(list),
      sized(list, "Connection: close\r\n"),
      chunked(chunks(list) + "0\r\n\r\n"),
      chunked(chunks(list) + "0;x=y\r\nX: y\r\nZ: z\r\n\r\n"),
      chunked(chunks(zip) + "0\r\n\r\n", coding),
      sized(zip, coding),
      ok(coding, zip),
  };
  for (const std::string& raw : complete) {
    for (std::size_t length = 0; length < raw.size(); ++length) {
      serve({{"/x", {.raw = raw.substr(0, length)}}});
      EXPECT_THAT(failure(get("/x")), testing::Not(HasSubstr("status"))) << raw.substr(0, length);
    }
    serve({{"/x", {.raw = raw}}});
    EXPECT_EQ(finish(get("/x")).body, list) << raw;
  }
}

TEST(ChunkedBody, ComesInAnyPieces) {
  const std::string body = "00f ;x=y\r\n" + list + "\r\n1\n!\n000\r\nX: y\r\n\r\n";
  for (std::size_t size = 1; size <= body.size(); ++size) {
    ChunkedBody chunks;
    for (std::size_t at = 0; at < body.size(); at += size) {
      EXPECT_FALSE(chunks.isComplete()) << size << ' ' << at;
      chunks.append(test::ExactCopy(body.substr(at, size)));
    }
    EXPECT_TRUE(chunks.isComplete()) << size;
    EXPECT_EQ(chunks.takeContent(), list + '!') << size;
  }
}

TEST_F(HttpClientTest, SaysWhyThereIsNoAnswer) {
  serve({{"/mute", {.raw = "", .hangs = true}},
         {"/chunk", {.raw = chunked("9\r\nhalf"), .hangs = true}}});
  Task<Response> tasks[] = {get("/mute"), get("/chunk"), client->get("https" + url("/").substr(4))};
  for (auto& task : tasks) EXPECT_THAT(failure(std::move(task)), HasSubstr("timed out"));

  for (const char* address :
       {"http://127.0.0.1:1/", "http://", "nonsense", "", "http:///x", "/text", "ftp://127.0.0.1/",
        "http://127.0.0.1:99999/", "mailto:a@b.example"}) {
    const std::string reason = failure(client->get(address));
    EXPECT_NE(reason, "") << address;
    EXPECT_THAT(reason, testing::Not(HasSubstr("status"))) << address;
  }
}

TEST_F(HttpClientTest, TakesWhatIsWithinItsLimit) {
  serve({{"/most", zipped(HttpClient::maxBodyLength)}});
  EXPECT_EQ(finish(get("/most")).body.size(), HttpClient::maxBodyLength);
}

// A key of this test, and what says that 127.0.0.1 has it.
constexpr const char* keyAndCertificate = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg4IKanqhCJ9mXoCfz
0U3ekpK9eWjWJARO+av0U8awpX6hRANCAAQOnNETX/GL1CPdnyXgfrcSTLCj+235
4f00/Kb03iNHMDrz73OA1Ac8OSoWSaQXqGGDbjhCVocXuhMCPnA/KIH9
-----END PRIVATE KEY-----
-----BEGIN CERTIFICATE-----
MIIBXTCCAQKgAwIBAgIBATAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAkxMjcuMC4w
LjEwIBcNMjAwMTAxMDAwMDAwWhgPOTk5OTEyMzEyMzU5NTlaMBQxEjAQBgNVBAMM
CTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABA6c0RNf8YvUI92f
JeB+txJMsKP7bfnh/TT8pvTeI0cwOvPvc4DUBzw5KhZJpBeoYYNuOEJWhxe6EwI+
cD8ogf2jQzBBMA8GA1UdEQQIMAaHBH8AAAEwDwYDVR0TAQH/BAUwAwEB/zAdBgNV
HQ4EFgQUwwjfJ/XHKLkk3W3cjl6y6NgcmdMwCgYIKoZIzj0EAwIDSQAwRgIhAJ2o
bOWEYhxQF42KEk6uh4TcNvNVywwaKJmloCS+bv09AiEA+2NQ6ymIfhe4GQ9XfB0e
ZWQgQk5FIuUJSbnohAHGwRo=
-----END CERTIFICATE-----
)";

TEST_F(HttpClientTest, ReadsEncryptedAnswersToTheirEnd) {
  hasEncrypted = true;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(keyAndCertificate, -1, nullptr);
  ASSERT_NE(certificate, nullptr);
  g_setenv("SOUP_SERVER_HTTP2", "offered", 1);
  test::SiteServer encrypted(certificate);
  const auto answerOf = [&](const Answer& answer) {
    encrypted.pages[encrypted.url() + "/x"] = answer;
    return failure(client->get(encrypted.url() + "/x"));
  };
  EXPECT_THAT(answerOf({list}), HasSubstr("TLS certificate"));

  const test::TemporaryFolder folder;
  const std::string file = folder.path() + "/certificate.pem";
  std::ofstream(file) << keyAndCertificate;
  GTlsDatabase* trusted = g_tls_file_database_new(file.c_str(), nullptr);
  g_tls_backend_set_default_database(g_tls_backend_get_default(), trusted);
  client.emplace();
  EXPECT_EQ(answerOf({list}), "status 200");
  ASSERT_EQ(encrypted.version, SOUP_HTTP_1_1);
  EXPECT_EQ(answerOf({.raw = ok("", list)}), "status 200");
  EXPECT_EQ(answerOf({.raw = sized(list), .closesWithoutWord = true}), "status 200");
  for (const std::string& raw :
       {ok("", list), chunked(chunks(list)), sized(list + list).substr(0, 60)}) {
    EXPECT_THAT(answerOf({.raw = raw, .closesWithoutWord = true}),
                HasSubstr("closed unexpectedly"));
  }
  g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
  g_object_unref(trusted);
  g_object_unref(certificate);
}

TEST_F(HttpClientTest, AnswersInAnyOrderAndWithoutTheClient) {
  serve({{"/fast", {"fast"}}, {"/slow", {.body = "slow", .hangs = true}}});
  Task<Response> slow = get("/slow");
  runUntil([this] { return !server.hanging.empty(); });
  Task<Response> fast = get("/fast"), another = get("/fast");
  EXPECT_EQ(finish(std::move(fast)).body, "fast");
  EXPECT_EQ(finish(std::move(another)).body, "fast");
  EXPECT_FALSE(slow.isDone());
  client.reset();
  soup_server_message_unpause(server.hanging[0]);
  EXPECT_EQ(finish(std::move(slow)).body, "slow");
}

TEST_F(HttpClientTest, EndsTheTransferWithItsTask) {
  serve({{"/mute", {.raw = "", .hangs = true}},
         {"/stalls", {.raw = ok("Content-Length: 10\r\n", "half"), .hangs = true}},
         {"/chunk", {.raw = chunked("9\r\nhalf"), .hangs = true}},
         {"/ok", {"ok"}}});
  client.emplace(SoupHttpClient::Options{.timeout = std::chrono::hours(1)});
  bool wentOn = false;
  const auto flow = [&](std::string path) -> Task<> {
    auto transfer = get(path);
    try {
      (void)co_await transfer;
    } catch (const std::exception&) {
    }
    wentOn = true;
  };
  for (const char* path : {"/mute", "/stalls", "/chunk"}) {
    Task<> task = flow(path);
    runUntil([this] { return server.open == 1; });
    test::runWhatIsPending();
    task = Task<>();
    runUntil([this] { return server.open == 0; });
    (void)flow(path);  // gone before it is anywhere
  }
  EXPECT_FALSE(wentOn);
  EXPECT_EQ(finish(get("/ok")).body, "ok");
  EXPECT_FALSE(wentOn);
}

TEST(Address, HasSchemeAndHost) {
  const std::string large(1 << 20, 'a');
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"http://lists.example/x?y#z", "http", "lists.example"},
      {"HTTPS://lists.example", "HTTPS", "lists.example"},
      {"hTTp://lists.example:8080/", "hTTp", "lists.example"},
      {"https://user:secret@lists.example/", "https", "lists.example"},
      {"https://user@lists.example:81/@b.example", "https", "lists.example"},
      {"http://[::1]:8080/x", "http", "::1"},
      {"http://192.0.2.1/x", "http", "192.0.2.1"},
      {"http://lists.example/a b?c d", "http", "lists.example"},
      {"http://lists.example/%zz", "http", "lists.example"},
      {"http://lists.example/" + large, "http", "lists.example"},
      {"http://", "http", ""},
      {"http:///x", "http", ""},
      {"mailto:a@b.example", "mailto", ""},
      {"file:///etc/hostname", "file", ""},
      {large + "://lists.example", large, "lists.example"},
  };
  for (const auto& [url, scheme, host] : cases) {
    const std::optional<Address> address = Address::parse(url);
    ASSERT_TRUE(address) << url.substr(0, 80);
    EXPECT_EQ(address->scheme, scheme) << url.substr(0, 80);
    EXPECT_EQ(address->host, host) << url.substr(0, 80);
  }
  for (const std::string& text :
       {""s, " "s, "lists.example"s, "lists.example/x:y"s, "//lists.example/"s, "/x"s, "://x"s,
        "1http://x"s, "http://x:port/"s, "http://x:99999/"s, "http://[::1/"s, "http://a\0b/"s,
        "http://a/\0"s, large}) {
    EXPECT_FALSE(Address::parse(text)) << testing::PrintToString(text.substr(0, 80));
  }
}

}  // namespace
}  // namespace tamsel
