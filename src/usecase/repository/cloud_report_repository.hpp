#pragma once
// The usage record of a download run, sent to the service's log store on the temporary
// credentials of StsCredentialsProvider (cloud_watch_report_repository).
#include <chrono>
#include <cstdint>
#include <string>

#include "util/app_error.hpp"

namespace tarvo {

class CloudReportRepository {
 public:
  virtual ~CloudReportRepository() = default;

  // Sends one record: who (the identity token's "sub"), when the run started and when the record
  // was made, how many images the run has stored and whether it fetches the variants with
  // additional information. ErrLinkInvalid (nothing sent) when the token has no string "sub";
  // the provider's error unchanged; ErrServer when the request fails in any way.
  [[nodiscard]] virtual AppResult<void> report_download_completion(const std::string& id_token,
                                                                   std::chrono::system_clock::time_point start,
                                                                   std::uint64_t count,
                                                                   bool download_with_metadata) = 0;
};

}  // namespace tarvo
