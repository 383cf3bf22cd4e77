#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/http/Address.h"
#include "platform/http/SoupHttpClient.h"

// The client and a real server, in one main loop.
namespace tamsel {
namespace {

using namespace std::string_literals;
using testing::HasSubstr;
using Response = HttpClient::Response;

void runUntil(const std::function<bool()>& isSo) {
  while (!isSo()) g_main_context_iteration(nullptr, TRUE);
}

Response finish(Task<Response> task) {
  runUntil([&task] { return task.isDone(); });
  return task.await_resume();
}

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

class HttpClientTest : public testing::Test {
 protected:
  using Page = std::function<void(SoupServerMessage*)>;

  HttpClientTest() {
    g_log_set_default_handler(
        [](const char* domain, GLogLevelFlags level, const char* message, gpointer) {
          if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
            ADD_FAILURE() << domain << ": " << message;
          }
        },
        nullptr);
    soup_server_add_handler(server_, nullptr, answer, this, nullptr);
    EXPECT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
    GSList* addresses = soup_server_get_uris(server_);
    port = g_uri_get_port(static_cast<GUri*>(addresses->data));
    g_slist_free_full(addresses, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~HttpClientTest() override {
    g_log_set_default_handler(g_log_default_handler, nullptr);
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  Task<Response> get(const std::string& path) { return client->get(url(path)); }

  static Page page(std::string body, unsigned status = SOUP_STATUS_OK,
                   const char* encoding = nullptr) {
    return [=](SoupServerMessage* message) {
      soup_server_message_set_status(message, status, nullptr);
      if (encoding != nullptr) {
        soup_message_headers_append(soup_server_message_get_response_headers(message),
                                    "Content-Encoding", encoding);
      }
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, body.data(),
                                       body.size());
    };
  }
  static Page redirect(std::string path, unsigned status = SOUP_STATUS_FOUND) {
    return [=](SoupServerMessage* message) {
      soup_server_message_set_redirect(message, status, path.c_str());
    };
  }
  // Sends just this, and closes or waits for the other side to go.
  Page raw(std::string text, bool closes) {
    return [this, text, closes](SoupServerMessage* message) {
      GIOStream* stream = soup_server_message_steal_connection(message);
      EXPECT_TRUE(g_output_stream_write_all(g_io_stream_get_output_stream(stream), text.data(),
                                            text.size(), nullptr, nullptr, nullptr));
      if (closes) {
        g_io_stream_close(stream, nullptr, nullptr);
      } else {
        ++open;
        g_input_stream_skip_async(g_io_stream_get_input_stream(stream), 1, G_PRIORITY_DEFAULT,
                                  nullptr, onGone, new Held{this, stream});
        return;
      }
      g_object_unref(stream);
    };
  }

  std::map<std::string, Page> pages;
  int port = 0;
  int open = 0;  // connections that wait for the client to go
  std::optional<SoupHttpClient> client{std::in_place, std::chrono::seconds(1)};

 private:
  struct Held {
    HttpClientTest* test;
    GIOStream* stream;
  };

  static void answer(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer data) {
    const auto& pages = static_cast<HttpClientTest*>(data)->pages;
    const auto found = pages.find(path);
    if (found == pages.end()) {
      page("nothing here", SOUP_STATUS_NOT_FOUND)(message);
    } else {
      found->second(message);
    }
  }
  static void onGone(GObject* input, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Held> held(static_cast<Held*>(data));
    EXPECT_LE(g_input_stream_skip_finish(G_INPUT_STREAM(input), result, nullptr), 0);
    --held->test->open;
    g_object_unref(held->stream);
  }

  SoupServer* server_ = soup_server_new(nullptr, nullptr);
};

TEST_F(HttpClientTest, AnswersWithStatusAndBody) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i % 251);
  pages = {{"/text", page("! Title: x\n")},
           {"/empty", page("")},
           {"/bytes", page("\0\xFF\r\n"s + bytes)},
           {"/zeros", page(zeros(100000), SOUP_STATUS_OK, "gzip")},
           {"/failing", page("why", SOUP_STATUS_INTERNAL_SERVER_ERROR)},
           {"/unframed", raw("HTTP/1.0 200 OK\r\n\r\nuntil the end", true)}};
  const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
      {"/text", 200, "! Title: x\n"},
      {"/empty", 200, ""},
      {"/bytes", 200, "\0\xFF\r\n"s + bytes},
      {"/zeros", 200, std::string(100000, '\0')},
      {"/failing", 500, "why"},
      {"/missing", 404, "nothing here"},
      {"/unframed", 200, "until the end"}};
  for (const auto& [path, status, body] : cases) {
    const Response response = finish(get(path));
    EXPECT_EQ(response.status, status) << path;
    EXPECT_TRUE(response.body == body) << path << ' ' << response.body.size();
  }
}

TEST_F(HttpClientTest, FollowsRedirects) {
  for (const unsigned status : {301U, 302U, 303U, 307U, 308U}) {
    pages = {{"/a", redirect("/b", status)},
             {"/b", redirect(url("/c?d"), status)},
             {"/c", page("there")},
             {"/lost", redirect("/missing", status)},
             {"/round", redirect("/again", status)},
             {"/again", redirect("/round", status)}};
    EXPECT_EQ(finish(get("/a")).body, "there") << status;
    EXPECT_EQ(finish(get("/lost")).status, 404) << status;
    EXPECT_THAT(failure(get("/round")), HasSubstr("redirect")) << status;
  }
}

TEST_F(HttpClientTest, SaysWhyThereIsNoAnswer) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
  pages = {
      {"/mute", raw("", false)},
      {"/stalls", raw(head + "\r\nhalf", false)},
      {"/breaks", raw(head + "\r\nhalf", true)},
      {"/closes", raw("", true)},
      {"/chunks", raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nx", true)},
      {"/no-http", raw("SSH-2.0-x\r\n", true)},
      {"/half-gzip", raw(head + "Content-Encoding: gzip\r\n\r\n" + zeros(1000).substr(0, 9), true)},
      {"/away", redirect("http://127.0.0.1:1/")},
      {"/file", redirect("file:///etc/hostname")}};
  for (const char* path : {"/breaks", "/closes", "/chunks", "/no-http", "/half-gzip", "/file"}) {
    const std::string reason = failure(get(path));
    EXPECT_NE(reason, "") << path;
    EXPECT_NE(reason, "status 200") << path;
  }
  Task<Response> mute = get("/mute"), stalls = get("/stalls");
  EXPECT_THAT(failure(std::move(mute)), HasSubstr("timed out"));
  EXPECT_THAT(failure(std::move(stalls)), HasSubstr("timed out"));
  runUntil([this] { return open == 0; });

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
  pages = {{"/most", page(zeros(SoupHttpClient::maxBodyLength), SOUP_STATUS_OK, "gzip")},
           {"/more", page(zeros(SoupHttpClient::maxBodyLength + 1), SOUP_STATUS_OK, "gzip")}};
  EXPECT_EQ(finish(get("/most")).body.size(), SoupHttpClient::maxBodyLength);
  EXPECT_THAT(failure(get("/more")), HasSubstr("256 MiB"));
}

TEST_F(HttpClientTest, AnswersInAnyOrderAndWithoutTheClient) {
  SoupServerMessage* waiting = nullptr;
  pages = {{"/fast", page("fast")}, {"/slow", [&waiting](SoupServerMessage* message) {
                                       page("slow")(message);
                                       soup_server_message_pause(message);
                                       waiting = message;
                                     }}};
  Task<Response> slow = get("/slow");
  runUntil([&waiting] { return waiting != nullptr; });
  Task<Response> fast = get("/fast"), another = get("/fast");
  EXPECT_EQ(finish(std::move(fast)).body, "fast");
  EXPECT_EQ(finish(std::move(another)).body, "fast");
  EXPECT_FALSE(slow.isDone());
  client.reset();
  soup_server_message_unpause(waiting);
  EXPECT_EQ(finish(std::move(slow)).body, "slow");
}

TEST_F(HttpClientTest, EndsTheTransferWithItsTask) {
  const std::string piece = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf";
  pages = {{"/mute", raw("", false)}, {"/stalls", raw(piece, false)}, {"/ok", page("ok")}};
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
    runUntil([this] { return open == 1; });
    while (g_main_context_iteration(nullptr, FALSE) != 0) {
    }
    task = Task<>();
    runUntil([this] { return open == 0; });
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
