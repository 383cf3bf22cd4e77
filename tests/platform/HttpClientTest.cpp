#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/http/Address.h"
#include "platform/http/SoupHttpClient.h"
#include "tests/support/RunUntil.h"
#include "tests/support/SiteServer.h"

// The client and a real server, in one main loop.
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

std::string zeros(std::size_t count) {
  GConverter* gzip = G_CONVERTER(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 1));
  const std::string input(std::size_t{1} << 20, '\0');
  std::array<char, 1 << 16> output;
  std::string result;
  for (GConverterResult state = G_CONVERTER_CONVERTED; state != G_CONVERTER_FINISHED;) {
    gsize read = 0, written = 0;
    const gsize length = std::min(count, input.size());
    state = g_converter_convert(gzip, input.data(), length, output.data(), output.size(),
                                length == count ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS,
                                &read, &written, nullptr);
    count -= read;
    result.append(output.data(), written);
  }
  g_object_unref(gzip);
  return result;
}

Answer zipped(std::size_t zeroCount) {
  return {.body = zeros(zeroCount), .headers = {{"Content-Encoding", "gzip"}}};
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
  ~HttpClientTest() override { g_log_set_default_handler(g_log_default_handler, nullptr); }

  std::string url(const std::string& path) const { return server.url() + path; }
  Task<Response> get(const std::string& path) { return client->get(url(path)); }
  void serve(const std::map<std::string, Answer>& answers) {
    for (const auto& [path, answer] : answers) server.pages[url(path)] = answer;
  }

  test::SiteServer server;
  std::optional<SoupHttpClient> client{std::in_place, std::chrono::seconds(1)};
};

TEST_F(HttpClientTest, AnswersWithStatusAndBody) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i % 251);
  const std::tuple<Answer, unsigned, std::string> cases[] = {
      {{"! Title: x\n"}, 200, "! Title: x\n"},
      {{}, 200, ""},
      {{"\0\xFF\r\n"s + bytes}, 200, "\0\xFF\r\n"s + bytes},
      {zipped(100000), 200, std::string(100000, '\0')},
      {{.body = "why", .status = 500}, 500, "why"},
      {{.body = "nothing here", .status = 404}, 404, "nothing here"},
      {{.raw = "HTTP/1.0 200 OK\r\n\r\nuntil the end"}, 200, "until the end"}};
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
           {"/lost", {.status = status, .redirect = "/missing"}},
           {"/round", {.status = status, .redirect = "/again"}},
           {"/again", {.status = status, .redirect = "/round"}}});
    EXPECT_EQ(finish(get("/a")).body, "there") << status;
    EXPECT_EQ(finish(get("/lost")).status, 404) << status;
    EXPECT_THAT(failure(get("/round")), HasSubstr("redirect")) << status;
  }
}

TEST_F(HttpClientTest, SaysWhyThereIsNoAnswer) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n", half = head + "\r\nhalf";
  std::vector<Answer> cases = {{.redirect = "file:///etc/hostname"}};
  for (const std::string& raw :
       {half, ""s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nx"s, "SSH-2.0-x\r\n"s,
        head + "Content-Encoding: gzip\r\n\r\n" + zeros(1000).substr(0, 9)}) {
    cases.push_back({.raw = raw});
  }
  for (const Answer& answer : cases) {
    serve({{"/x", answer}});
    const std::string reason = failure(get("/x"));
    EXPECT_NE(reason, "") << answer.raw.value_or("");
    EXPECT_NE(reason, "status 200") << answer.raw.value_or("");
  }
  serve({{"/mute", {.raw = "", .hangs = true}},
         {"/stalls", {.raw = half, .hangs = true}},
         {"/away", {.redirect = "http://127.0.0.1:1/"}}});
  Task<Response> mute = get("/mute"), stalls = get("/stalls");
  EXPECT_THAT(failure(std::move(mute)), HasSubstr("timed out"));
  EXPECT_THAT(failure(std::move(stalls)), HasSubstr("timed out"));
  runUntil([this] { return server.open == 0; });

  EXPECT_THAT(failure(client->get("http://127.0.0.1:1/")), HasSubstr("refused"));
  EXPECT_THAT(failure(get("/away")), HasSubstr("refused"));
  for (const char* address : {"http://", "nonsense", "", "http:///x", "/text", "ftp://127.0.0.1/",
                              "http://127.0.0.1:99999/", "mailto:a@b.example"}) {
    const std::string reason = failure(client->get(address));
    EXPECT_NE(reason, "") << address;
    EXPECT_THAT(reason, testing::Not(HasSubstr("status"))) << address;
  }
}

TEST_F(HttpClientTest, TakesNoMoreThanItsLimit) {
  serve({{"/most", zipped(SoupHttpClient::maxBodyLength)},
         {"/more", zipped(SoupHttpClient::maxBodyLength + 1)}});
  EXPECT_EQ(finish(get("/most")).body.size(), SoupHttpClient::maxBodyLength);
  EXPECT_THAT(failure(get("/more")), HasSubstr("256 MiB"));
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
         {"/stalls", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", .hangs = true}},
         {"/ok", {"ok"}}});
  client.emplace(std::chrono::hours(1));
  bool wentOn = false;
  const auto flow = [&](std::string path) -> Task<> {
    auto transfer = get(path);
    try {
      (void)co_await transfer;
    } catch (const std::exception&) {
    }
    wentOn = true;
  };
  for (const char* path : {"/mute", "/stalls"}) {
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
