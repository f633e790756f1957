/*
 * Runs the HTTP client against servers started inside the test process and checks three things:
 * the bytes it sends, how it reads answers, and which failure class it reports. FakeHttpServer
 * answers through httplib routes and records the requests it got. RawTcpServer hands the bare
 * socket to a function, for answers that are cut, stalled, endless or need their exact bytes
 * checked. A failed transfer comes back as an error value holding the class, a text and whatever
 * of the status and headers had arrived, so the tests assert has_value() before reading either
 * side.
 */
#include "util/http_client.hpp"

#include <sys/socket.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_http_server.hpp"

namespace tarvo::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::RawTcpServer;
using testing::TlsIdentity;

// Short limits so that the stall cases end within about a second.
CurlHttpClient quick_client(std::optional<std::string> ca_file = std::nullopt) {
  // Only the two durations and the CA file are set here; other options, such as max_header_bytes,
  // stay at what CurlOptions gives them.
  return CurlHttpClient(CurlOptions{2s, 1s, std::move(ca_file)});
}

// For TLS handshakes, which can be slow on a loaded machine or under the sanitizers.
CurlHttpClient patient_client(std::optional<std::string> ca_file = std::nullopt) {
  // With the one-second limit of quick_client, a slow handshake could end as a timeout where a
  // test expects success or FailureClass::Tls.
  return CurlHttpClient(CurlOptions{10s, 10s, std::move(ca_file)});
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  FakeHttpServer server;
  server.route("POST", "/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 201;
    response.set_header("X-Answer", "yes");
    response.set_content("got " + request.body, "text/plain");
  });
  auto client = quick_client();
  // The braces fill a Request in the order method, URL, headers, body.
  const auto result = client.send({Method::Post, server.base_url() + "/echo",
                                   {{"Content-Type", "application/json"}, {"userid", "abc"}, {"zelkclient", "pc_2.2"}},
                                   R"({"a":1})"});
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status, 201);
  EXPECT_TRUE(result->is_success());
  EXPECT_EQ(result->body, R"(got {"a":1})");
  // The server set "X-Answer"; both spellings must find it, because header names are
  // case-insensitive in HTTP.
  EXPECT_EQ(result->header("x-answer"), "yes");
  EXPECT_EQ(result->header("X-ANSWER"), "yes");
  EXPECT_FALSE(result->header("X-Missing").has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("userid"), "abc");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // libcurl can add "Expect: 100-continue" to a POST by itself and then hold the body back until
  // the server agrees, so the header must not show up among those sent.
  EXPECT_FALSE(requests[0].has_header("Expect"));
}

TEST(HttpClient, SendsHeadersInOrderAndEmptyValuesAsEmptyHeaders) {
  // Declared before the server, so it is destroyed after it: the server's callback writes into
  // this string by reference.
  std::string raw;
  RawTcpServer server(RawTcpServer::capture_request([&raw](std::string request) { raw = std::move(request); },
                                                    "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"));
  auto client = quick_client();
  const auto result = client.send(
      {Method::Get, server.base_url() + "/x", {{"userid", ""}, {"User-Agent", "agent/1"}, {"zelkclient", " \t "}}, ""});
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status, 204);
  // One search string covers three rules: the headers keep the caller's order, User-Agent stays at
  // its place between the others, and the blank-only value " \t " goes out empty like "". libcurl
  // drops a header given as "Name:" with nothing after it, so an empty value needs its special
  // form "Name;" to be sent.
  EXPECT_NE(raw.find("\r\nuserid:\r\nUser-Agent: agent/1\r\nzelkclient:\r\n"), std::string::npos) << raw;
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
  FakeHttpServer server;
  auto client = quick_client();
  // The cases are a line break in a value, a NUL in a value, a space in a name and an empty name.
  // The explicit length 3 keeps the NUL: built from the bare literal, the string would end after
  // "a".
  for (const Header& header : {Header{"userid", "a\r\nX-Injected: 1"}, Header{"userid", std::string("a\0b", 3)},
                               Header{"bad name", "v"}, Header{"", "v"}}) {
    const auto result = client.send({Method::Get, server.base_url() + "/", {header}, ""});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().failure_class, FailureClass::Other);
    // The error text must not repeat the refused value, which may be a credential.
    EXPECT_EQ(result.error().text.find("X-Injected"), std::string::npos);
  }
  // The refusal has to come before sending: none of the four requests may reach the server.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked) {
  FakeHttpServer server;
  server.route("GET", "/from", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/to");
  });
  server.route("GET", "/to", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("arrived", "text/plain");
  });
  auto client = quick_client();
  // Without follow_redirects the 302 itself is the answer, and the request count of 1 shows that
  // "/to" was not fetched behind the caller's back.
  const auto kept = client.send({Method::Get, server.base_url() + "/from", {{"userid", "token"}}, ""});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(server.request_count(), 1u);

  Request followed{Method::Get, server.base_url() + "/from"};
  followed.follow_redirects = true;
  const auto result = client.send(followed);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "arrived");
}

TEST(HttpClient, StreamsSuccessfulBodiesAndCollectsErrorBodies) {
  FakeHttpServer server;
  // libcurl passes at most 16 KiB to its write callback at a time, so 300000 bytes take at least
  // 19 calls. A single piece at the sink would mean that the body had been collected first.
  const std::string large(300000, 'p');
  server.route("GET", "/photo", [&large](const httplib::Request&, httplib::Response& response) {
    response.set_content(large, "image/jpeg");
  });
  server.route("GET", "/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
  });
  auto client = quick_client();

  std::string streamed;
  int pieces = 0;
  // Returning true asks for more. The sink is shared by the first two transfers, so `streamed`
  // must be cleared between them for the later emptiness check to mean anything.
  const auto sink = [&](std::string_view chunk) {
    streamed.append(chunk);
    ++pieces;
    return true;
  };
  const auto ok = client.send_streaming({Method::Get, server.base_url() + "/photo"}, sink);
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  EXPECT_EQ(streamed, large);
  EXPECT_GT(pieces, 1);
  // A body goes to one place only: what the sink received is not also kept in the result.
  EXPECT_TRUE(ok->body.empty());

  streamed.clear();
  const auto missing = client.send_streaming({Method::Get, server.base_url() + "/missing"}, sink);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  // The body of an error answer lands in the result and bypasses the sink, so a caller writing a
  // download to disk does not store an error document as the photo.
  EXPECT_EQ(missing->body, "<Error><Code>NoSuchKey</Code></Error>");
  EXPECT_TRUE(streamed.empty());

  // The sink refuses its first piece. The transfer ends as SinkAborted, the status stays readable
  // because the headers had already come, and body_delivered stays false since no piece was
  // accepted.
  const auto stopped = client.send_streaming({Method::Get, server.base_url() + "/photo"},
                                             [](std::string_view) { return false; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().failure_class, FailureClass::SinkAborted);
  EXPECT_EQ(stopped.error().status, 200);
  EXPECT_FALSE(stopped.error().body_delivered);
}

// send() may take only part of the data, so the loop drops what was sent and goes on with the
// rest. MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
// would end the whole test process. False therefore usually means that the client hung up, which
// the endless answers count on.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A server that answers with `head`, then `piece` `count` times as it is sent (until the client
// hangs up), then `tail`.
RawTcpServer::Behaviour endless_answer(std::string head, std::string piece, int count, std::string tail) {
  // The strings are moved into the closure, since the behaviour runs after this function has
  // returned.
  return [head = std::move(head), piece = std::move(piece), count, tail = std::move(tail)](
             int fd, const std::atomic<bool>& stopping) {
    // Reads the request before answering; an empty result means there is nothing to answer.
    if (testing::read_raw_request(fd, stopping).empty()) return;
    if (!send_all(fd, head)) return;
    // Checking `stopping` before each piece lets the server shut down without first producing the
    // remaining ones.
    for (int index = 0; index < count && !stopping; ++index) {
      if (!send_all(fd, piece)) return;
    }
    send_all(fd, tail);
  };
}

// An answer with `head` and then, framed as the head announces, a body of 1 GiB.
RawTcpServer::Behaviour gibibyte_body(std::string head, bool chunked) {
  // 64 KiB times 16 * 1024 pieces is 1073741824 bytes, the figure the test's Content-Length
  // announces, so both sizes must change together. In chunked form each piece is a complete chunk:
  // the size line "10000" (65536 in hex), the block and a line break. The tail "0\r\n\r\n" then
  // ends the body; a body with a length needs no tail.
  const std::string block(64 * 1024, 'b');
  return endless_answer(std::move(head), chunked ? fmt::format("{:x}\r\n{}\r\n", block.size(), block) : block,
                        16 * 1024, chunked ? "0\r\n\r\n" : "");
}

// The resident set's peak since the last reset, in bytes; resets it to the current size.
std::size_t peak_resident_bytes(bool reset) {
  std::size_t kib = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line looks like "VmHWM:   5120 kB". substr(6) drops the label, and stoul skips the
    // blanks and stops at the unit, giving 5120.
    if (line.starts_with("VmHWM:")) kib = std::stoul(line.substr(6));
  }
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  return kib * 1024;
}

struct MeasuredAnswer {
  HttpResult result;
  std::size_t growth;  // how far the resident set's peak rose while the answer was read
};

// Sends `request` (streaming it into a sink that takes everything, or not) and measures its cost in memory.
MeasuredAnswer send_measuring_memory(CurlHttpClient& client, const Request& request, bool streaming) {
  const std::size_t start = peak_resident_bytes(true);
  auto result = streaming ? client.send_streaming(request, [](std::string_view) { return true; }) : client.send(request);
  const std::size_t peak = peak_resident_bytes(false);
  // Both numbers are unsigned, so the subtraction must not go below zero: a peak of 40 MiB against
  // a start of 50 MiB gives 0 instead of a huge value.
  return {std::move(result), peak - std::min(peak, start)};
}

// A cap that trusted Content-Length would miss chunked answers, and one applied only to successes
// would miss error bodies. The four cases therefore mix status, framing and kind of request; in
// each of them the client would have to buffer the body.
TEST(HttpClient, CapsEveryBodyReadIntoMemoryWhateverItsStatusOrFraming) {
  struct Case {
    std::string name;
    std::string head;
    bool chunked;
    bool streaming;  // a streaming request buffers only the bodies of error answers
  };
  // Both constants end with the blank line that closes the header block, so the body's first byte
  // follows directly.
  constexpr std::string_view kLength = "Content-Length: 1073741824\r\n\r\n";
  constexpr std::string_view kChunked = "Transfer-Encoding: chunked\r\n\r\n";
  const std::vector<Case> cases = {
      {"404 with a length", fmt::format("HTTP/1.1 404 Not Found\r\n{}", kLength), false, false},
      {"404 chunked", fmt::format("HTTP/1.1 404 Not Found\r\n{}", kChunked), true, false},
      {"200 chunked", fmt::format("HTTP/1.1 200 OK\r\n{}", kChunked), true, false},
      {"500 chunked to a streaming request", fmt::format("HTTP/1.1 500 Internal Server Error\r\n{}", kChunked), true, true},
  };
  CurlHttpClient client;  // the program's default cap
  for (const auto& each : cases) {
    // Each case gets its own server, while the client is reused: it must work again after a
    // transfer it broke off.
    RawTcpServer server(gibibyte_body(each.head, each.chunked));
    const Request request(Method::Get, server.base_url() + "/conf/latest.json");
    const auto [result, growth] = send_measuring_memory(client, request, each.streaming);
    ASSERT_FALSE(result.has_value()) << each.name;
    EXPECT_TRUE(result.error().body_too_large) << each.name;
    EXPECT_EQ(result.error().text, "the answer's body is larger than 8388608 bytes") << each.name;
    // The bound of 64 MiB lies far above the 8 MiB cap, leaving room for the server's own buffers
    // in this same process, and far below the 1 GiB offered. Only a client that stops reading
    // early stays under it.
    EXPECT_LT(growth, 64u * 1024 * 1024) << each.name;
  }
}

TEST(HttpClient, CapsTheHeadersAndTrailersOfAnAnswer) {
  struct Case {
    std::string name;
    std::string head;  // the answer up to its endless header or trailer lines
    bool streaming;
  };
  // One chunk of five bytes, then the zero-size chunk that ends the body. The blank line that
  // would end the message is left out on purpose, so the lines that follow count as trailers.
  constexpr std::string_view kChunkedBody = "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n";
  const std::vector<Case> cases = {
      {"header block of a 200", "HTTP/1.1 200 OK\r\n", false},
      {"trailers of a chunked 404", fmt::format("HTTP/1.1 404 Not Found\r\n{}", kChunkedBody), false},
      {"trailers of a chunked 200 to a streaming request", fmt::format("HTTP/1.1 200 OK\r\n{}", kChunkedBody), true},
  };
  CurlHttpClient client;  // the program's default cap
  // 256 MiB of lines, unless the client hangs up first.
  const std::string line = fmt::format("X-Filler: {}\r\n", std::string(1014, 'f'));
  for (const auto& each : cases) {
    // A filler line is 10 + 1014 + 2 = 1026 bytes, so 64 of them make 65664 and pass the limit of
    // 65536. The closing "\r\n" would complete the headers or trailers, but a client that keeps
    // the cap hangs up long before it.
    RawTcpServer server(endless_answer(each.head, line, 256 * 1024, "\r\n"));
    const Request request(Method::Get, server.base_url() + "/conf/latest.json");
    const auto [result, growth] = send_measuring_memory(client, request, each.streaming);
    ASSERT_FALSE(result.has_value()) << each.name;
    EXPECT_EQ(result.error().failure_class, FailureClass::Other) << each.name;
    EXPECT_EQ(result.error().text, "the answer's headers are larger than 65536 bytes") << each.name;
    EXPECT_LT(growth, 64u * 1024 * 1024) << each.name;
  }
}

TEST(HttpClient, KeepsTrailersWithinTheCap) {
  RawTcpServer server(RawTcpServer::capture_request(
      [](std::string) {},
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5\r\nhello\r\n0\r\nX-Checksum: abc\r\n\r\n"));
  CurlOptions options;
  // The header block of this answer is 66 bytes and the trailer part 19, so 200 leaves room for
  // both. This is the counterpart of the test above: a small cap must not reject ordinary
  // trailers.
  options.max_header_bytes = 200;
  CurlHttpClient client(options);
  const auto result = client.send(Request(Method::Get, server.base_url() + "/conf/latest.json"));
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->body, "hello");
  // A trailer is looked up like any header, although it arrived after the body.
  EXPECT_EQ(result->header("X-Checksum"), "abc");
}

TEST(HttpClient, ARequestMayLowerTheBodyCap) {
  FakeHttpServer server;
  server.route("GET", "/manifest", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(1024, 'm'), "application/json");
  });
  auto client = quick_client();
  Request request(Method::Get, server.base_url() + "/manifest");
  // The limit is inclusive: a body of exactly 1024 bytes passes, and with 1023 the same body is
  // one byte too large.
  request.max_body_bytes = 1024;
  const auto exact = client.send(request);
  ASSERT_TRUE(exact.has_value()) << exact.error().text;
  EXPECT_EQ(exact->body.size(), 1024u);
  request.max_body_bytes = 1023;
  const auto over = client.send(request);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().body_too_large);
  // The status is still reported with the error, so a caller can tell an oversized success from an
  // oversized error page.
  EXPECT_EQ(over.error().status, 200);
}

TEST(HttpClient, HeadRequestsReadOnlyTheHeaders) {
  FakeHttpServer server;
  // httplib serves HEAD requests from the GET routes and leaves out the body, so no separate route
  // is needed.
  server.route("GET", "/object", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(1234, 'z'), "image/jpeg");
  });
  auto client = quick_client();
  const auto result = client.send({Method::Head, server.base_url() + "/object"});
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status, 200);
  // The answer announces 1234 bytes that never follow. The client must not wait for them, or the
  // request would end in a timeout.
  EXPECT_EQ(result->header("content-length"), "1234");
  EXPECT_TRUE(result->body.empty());
}

// Each way a request can end without a complete answer, with the class the error mappings use.
// (curl averages the speed over a few seconds, so the stalled body sends a single byte.)
TEST(HttpClientFailure, RefusedConnectionIsAConnectFailureWithoutTheQuery) {
  // Nothing listens on the port, so the system refuses the connection at once. The query holds a
  // marker that must not turn up in the error text, since such texts may be logged or shown.
  const auto refused = quick_client().send(
      {Method::Get, "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/p?userid=SECRET-QUERY"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().failure_class, FailureClass::Connect);
  EXPECT_TRUE(refused.error().is_connect_failure());
  EXPECT_FALSE(refused.error().is_timeout());
  EXPECT_NE(refused.error().text.find("Connection refused"), std::string::npos) << refused.error().text;
  EXPECT_EQ(refused.error().text.find("SECRET-QUERY"), std::string::npos) << refused.error().text;
}

TEST(HttpClientFailure, UnresolvableHostIsAResolveFailure) {
  const auto unresolved = quick_client().send({Method::Get, std::string("http://") + testing::kUnresolvableHost + "/"});
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error().failure_class, FailureClass::Resolve) << unresolved.error().text;
  // Failing to resolve the name counts as a connect failure too: in both cases no request reached
  // a server.
  EXPECT_TRUE(unresolved.error().is_connect_failure());
}

TEST(HttpClientFailure, SilentServerTimesOut) {
  RawTcpServer silent(RawTcpServer::never_answer());
  const auto stalled = quick_client().send({Method::Get, silent.base_url() + "/"});
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().failure_class, FailureClass::Timeout) << stalled.error().text;

  Request bounded{Method::Get, silent.base_url() + "/"};
  bounded.total_timeout = 200ms;
  // The 60s limit replaces the one second of quick_client, so that the request's own total_timeout
  // of 200ms is what ends the wait.
  const auto expired = CurlHttpClient(CurlOptions{2s, 60s, std::nullopt}).send(bounded);
  ASSERT_FALSE(expired.has_value());
  EXPECT_TRUE(expired.error().is_timeout());
}

TEST(HttpClientFailure, BodyCutAfterTheHeaders) {
  // Announces 100 bytes, sends 10 and closes the connection; the last argument, when true, keeps
  // it open instead.
  RawTcpServer cut(RawTcpServer::partial_body(100, 10, false));
  const auto truncated = quick_client().send({Method::Get, cut.base_url() + "/"});
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().failure_class, FailureClass::BodyCut) << truncated.error().text;
  EXPECT_EQ(truncated.error().status, 200);
  EXPECT_EQ(find_header(truncated.error().headers, "content-length"), "100");
  // body_delivered tells a transfer that broke off after part of the body from one that yielded
  // none.
  EXPECT_TRUE(truncated.error().body_delivered);
}

TEST(HttpClientFailure, BodyStalledMidwayTimesOutAfterDeliveringWhatCame) {
  RawTcpServer stalls_mid_body(RawTcpServer::partial_body(100, 1, true));
  std::string received;
  const auto stalled = quick_client().send_streaming({Method::Get, stalls_mid_body.base_url() + "/"},
                                                     [&received](std::string_view chunk) {
                                                       received.append(chunk);
                                                       return true;
                                                     });
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().failure_class, FailureClass::Timeout);
  EXPECT_TRUE(stalled.error().body_delivered);
  // The byte that came before the stall has already reached the sink and is not taken back, so a
  // caller has to discard partial output itself.
  EXPECT_EQ(received, "x");
}

// A stop must not wait for the stall limit: the abort signal ends a transfer that receives nothing,
// before its answer and in the middle of its body.
TEST(HttpClientFailure, TheAbortSignalEndsAStalledTransfer) {
  struct Case {
    std::string name;
    RawTcpServer::Behaviour behaviour;
  };
  Case cases[] = {{"before the answer", RawTcpServer::never_answer()},
                  {"in the body", RawTcpServer::partial_body(100, 1, true)}};
  // The loop variable is not const because the behaviour is moved out of the case into the server.
  for (Case& stalled_case : cases) {
    SCOPED_TRACE(stalled_case.name);
    RawTcpServer server(std::move(stalled_case.behaviour));
    StopToken abort;
    Request request{Method::Get, server.base_url() + "/"};
    // The request holds only a pointer, so the token must outlive the transfer and the thread that
    // stops it.
    request.abort = &abort;
    // send_streaming blocks this thread, so the stop has to come from another one. The delay of
    // 100ms gives the transfer time to reach its stall.
    std::thread stopper([&abort] {
      std::this_thread::sleep_for(100ms);
      abort.request_stop();
    });
    // With both limits at 60s, a timeout cannot be what ends the transfer early.
    const auto aborted = CurlHttpClient(CurlOptions{60s, 60s, std::nullopt})
                             .send_streaming(request, [](std::string_view) { return true; });
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable calls std::terminate.
    stopper.join();
    ASSERT_FALSE(aborted.has_value());
    EXPECT_EQ(aborted.error().failure_class, FailureClass::SinkAborted) << aborted.error().text;
  }
}

TEST(HttpClient, VerifiesTlsPeersAgainstTheGivenTrustAnchor) {
  TlsIdentity identity;
  FakeHttpServer server(identity);
  server.route("GET", "/secure", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("secret", "text/plain");
  });

  // Without a CA file nothing vouches for the test certificate, so the handshake must fail before
  // "/secure" is requested. That is why a TLS failure also counts as a connect failure.
  const auto refused = patient_client().send({Method::Get, server.base_url() + "/secure"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().failure_class, FailureClass::Tls) << refused.error().text;
  EXPECT_TRUE(refused.error().is_connect_failure());

  const auto accepted = patient_client(identity.cert_file()).send({Method::Get, server.base_url() + "/secure"});
  ASSERT_TRUE(accepted.has_value()) << accepted.error().text;
  EXPECT_EQ(accepted->body, "secret");
}

// An extra anchor adds to the others: one client trusts the server of its own anchor and that of
// the extra one.
TEST(HttpClient, TrustsExtraAnchorsBesidesTheOthers) {
  TlsIdentity own;
  TlsIdentity extra;
  FakeHttpServer own_server(own);
  FakeHttpServer extra_server(extra);
  for (FakeHttpServer* server : {&own_server, &extra_server}) {
    server->route("GET", "/secure", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("secret", "text/plain");
    });
  }

  // The server's own anchor comes through the options, the extra one through the second argument.
  // Each server has its own identity, so the loop succeeds only if both anchors are in force at
  // once.
  CurlHttpClient client(CurlOptions{10s, 10s, own.cert_file()}, extra.cert_file());
  for (const FakeHttpServer* server : {&own_server, &extra_server}) {
    const auto answer = client.send({Method::Get, server->base_url() + "/secure"});
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    EXPECT_EQ(answer->body, "secret");
  }
}

TEST(HttpClient, FailsEveryRequestWhenTheExtraAnchorCannotBeRead) {
  TlsIdentity identity;
  FakeHttpServer server(identity);
  server.route("GET", "/secure", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("secret", "text/plain");
  });
  const std::string missing = identity.cert_file() + ".missing";

  // The options hold the right anchor, so this request would succeed if the unreadable file were
  // skipped. The client has to report the problem instead of quietly trusting fewer anchors than
  // it was told to.
  const auto refused = CurlHttpClient(CurlOptions{10s, 10s, identity.cert_file()}, missing)
                           .send({Method::Get, server.base_url() + "/secure"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "extra trust anchors unusable: cannot open " + missing);
  EXPECT_EQ(server.request_count(), 0U);
}

TEST(HttpClient, StatusTextUsesTheStandardReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // 453 has no standard phrase, so the text falls back to a placeholder but keeps the number.
  EXPECT_EQ(status_text(453), "453 <unknown status code>");
}

}  // namespace
}  // namespace tarvo::http
