#pragma once
// An HttpClient that sends nothing: it records each request and answers with the next outcome of
// its script (a 2xx body is handed to a streaming request's sink). When the script runs out it
// answers 599, which no test scripts.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/http_client.hpp"

namespace tarvo::testing {

class ScriptedHttpClient final : public http::HttpClient {
 public:
  void then(http::HttpResult outcome) {
    const std::lock_guard lock(mutex_);
    script_.push_back(std::move(outcome));
  }
  void then_answer(int status, std::string body = "", http::Headers headers = {}) {
    http::Response response;
    response.status = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    then(std::move(response));
  }
  void then_fail(http::FailureClass failure_class, std::string text = "scripted failure") {
    http::TransportError error;
    error.failure_class = failure_class;
    error.text = std::move(text);
    then(std::unexpected(std::move(error)));
  }

  // Every request whose URL ends with `url_suffix` gets this answer, whatever the script holds:
  // for requests sent from several threads at once, whose order is not fixed. Replaces an
  // earlier answer for the same suffix.
  void always_answer(const std::string& url_suffix, int status, std::string body = "") {
    http::Response response;
    response.status = status;
    response.body = std::move(body);
    const std::lock_guard lock(mutex_);
    fixed_answers_[url_suffix] = std::move(response);
  }

  // The answer's headers arrive with `status`, then the connection breaks off before the body's end.
  void then_cut_body(int status) {
    http::TransportError error;
    error.failure_class = http::FailureClass::BodyCut;
    error.text = "scripted body cut";
    error.status = status;
    then(std::unexpected(std::move(error)));
  }

  http::HttpResult send(const http::Request& request) override { return next(request); }

  http::HttpResult send_streaming(const http::Request& request, const http::BodySink& sink) override {
    http::HttpResult outcome = next(request);
    if (outcome && outcome->is_success()) {
      if (!outcome->body.empty() && !sink(outcome->body)) {
        http::TransportError aborted;
        aborted.failure_class = http::FailureClass::SinkAborted;
        aborted.text = "body sink stopped the transfer";
        aborted.status = outcome->status;
        aborted.body_delivered = true;
        return std::unexpected(aborted);
      }
      outcome->body.clear();
    }
    return outcome;
  }

  std::vector<http::Request> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  http::HttpResult next(const http::Request& request) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
    for (const auto& [suffix, response] : fixed_answers_) {
      if (request.url.ends_with(suffix)) return response;
    }
    if (script_.empty()) {
      http::Response unscripted;
      unscripted.status = 599;
      return unscripted;
    }
    http::HttpResult outcome = std::move(script_.front());
    script_.pop_front();
    return outcome;
  }

  mutable std::mutex mutex_;
  std::deque<http::HttpResult> script_;
  std::map<std::string, http::Response> fixed_answers_;
  std::vector<http::Request> requests_;
};

}  // namespace tarvo::testing
