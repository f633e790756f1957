/*
 * Builds the headers and target that authenticate a request to an AWS service. sign_request hashes
 * the payload, reduces the request to one canonical text, hashes that into the string to sign, and
 * signs it with a key derived from the secret, date, region and service. The receiver rebuilds the
 * same text from what arrives, so a single differing byte in the path, query or a signed header
 * makes the signature fail. The encoding helpers therefore serve both the signed text and the
 * target that is sent. Nothing is kept between calls.
 */
#include "util/aws/sigv4.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "util/ascii.hpp"
#include "util/digest.hpp"

namespace tarvo::aws {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works on bytes, not characters, so a UTF-8 character of three bytes becomes three %XX groups.
// With keep_slash, "/a+b 1.jpg" becomes "/a%2Bb%201.jpg"; the hex digits must be upper case to
// match the canonical form.
std::string percent_encode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Unsigned, so that the shift below yields 0 to 15 for bytes from 0x80 up instead of a
    // negative index.
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Header values are trimmed and each run of blanks becomes one space.
std::string trim_all(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (const char c : value) {
    if (is_blank(c)) {
      // The space is only noted here and written before the next visible character, which drops
      // blanks at both ends: "  a \t b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// Returns the raw digest bytes, not hex, because each result in the key derivation is the key of
// the next step.
std::string hmac(std::string_view key, std::string_view data) {
  return std::string(digest::as_bytes(digest::hmac_sha256(key, data)));
}

}  // namespace

std::string encode_query_component(std::string_view text) { return percent_encode(text, false); }

std::string encode_path(std::string_view path) { return path.empty() ? "/" : percent_encode(path, true); }

std::string canonical_query(const std::vector<NameValue>& query) {
  std::vector<NameValue> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query)
    encoded.emplace_back(encode_query_component(name), encode_query_component(value));
  // Sorting has to follow the encoding, as the two orders can differ: "a0" comes before "a:" as
  // plain text, but "a%3A" comes before "a0" once encoded.
  std::ranges::sort(encoded);
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += value;
  }
  return out;
}

std::string amz_date(std::chrono::system_clock::time_point time) {
  // Rounding down, rather than toward zero, keeps the time of day below from going negative for
  // times before 1970.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{seconds - day};
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

SignedRequest sign_request(const RequestToSign& request, const SigningCredentials& credentials,
                           const SigningScope& scope, std::chrono::system_clock::time_point now) {
  const std::string timestamp = amz_date(now);
  // A view of the first eight characters of timestamp, such as "20240501". Taking both from one
  // reading keeps the credential scope and x-amz-date on the same day even around midnight.
  const std::string_view date = std::string_view(timestamp).substr(0, 8);
  // Computed for an empty payload too, since the canonical request ends with this hash in every
  // case.
  const std::string payload_hash = digest::sha256_hex(request.payload);

  SignedRequest signed_request;
  signed_request.headers.emplace_back("host", request.host);
  signed_request.headers.emplace_back("x-amz-date", timestamp);
  if (scope.service == "s3") signed_request.headers.emplace_back("x-amz-content-sha256", payload_hash);
  if (!credentials.session_token.empty()) {
    signed_request.headers.emplace_back("x-amz-security-token", credentials.session_token);
  }

  // Lower-cased names in byte order; repeated names keep their values in order, joined by ",".
  std::map<std::string, std::string> canonical_headers;
  const auto add_header = [&canonical_headers](const NameValue& header) {
    auto [it, inserted] = canonical_headers.try_emplace(ascii::to_lower(header.first), trim_all(header.second));
    if (!inserted) it->second.append(",").append(trim_all(header.second));
  };
  std::ranges::for_each(signed_request.headers, add_header);
  std::ranges::for_each(request.headers, add_header);

  std::string header_block;
  std::string signed_headers;
  for (const auto& [name, value] : canonical_headers) {
    // Each line brings its own line break, so the one that follows header_block in the canonical
    // request leaves the empty line required before the list of signed names.
    header_block += fmt::format("{}:{}\n", name, value);
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += name;
  }

  const std::string path = encode_path(request.path);
  const std::string query = canonical_query(request.query);
  const std::string canonical_request =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, path, query, header_block, signed_headers, payload_hash);

  const std::string credential_scope = fmt::format("{}/{}/{}/aws4_request", date, scope.region, scope.service);
  const std::string string_to_sign =
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, timestamp, credential_scope, digest::sha256_hex(canonical_request));

  // The chain runs through date, region, service and "aws4_request", the same values in the same
  // order as credential_scope. A change to one must be made to the other.
  const std::string date_key = hmac("AWS4" + credentials.secret_access_key, date);
  const std::string signing_key = hmac(hmac(hmac(date_key, scope.region), scope.service), "aws4_request");
  const std::string signature = digest::to_hex(hmac(signing_key, string_to_sign));

  // Added after the canonical headers are collected, because the signature cannot cover the header
  // that carries it.
  signed_request.headers.emplace_back(
      "authorization", fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm,
                                   credentials.access_key_id, credential_scope, signed_headers, signature));
  signed_request.target = query.empty() ? path : path + "?" + query;
  return signed_request;
}

}  // namespace tarvo::aws
