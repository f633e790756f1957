#pragma once
// The usage record of a download run in CloudWatch Logs (PutLogEvents), on the temporary
// credentials of StsCredentialsProvider. A Logs "client" here is no more than an endpoint and a
// signing key over the shared HTTP layer, so it is made per report rather than cached.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "usecase/repository/cloud_report_repository.hpp"
#include "usecase/repository/sts_credentials_provider.hpp"
#include "util/s3/signed_transport.hpp"

namespace tarvo {

inline constexpr std::string_view kUsageLogGroup = "zelk-prd-Vo-LogGroup";
inline constexpr std::string_view kUsageLogStream = "zelk-prd-Vo-S3AccessLog";

struct UsageRecord {
  std::uint64_t download_success = 0;
  std::int64_t end_date_ms = 0;
  bool download_with_metadata = false;
  std::int64_t start_date_ms = 0;
  std::string uuid;
};

// The record as compact JSON, members in byte order of their names: DownloadSuccess, EndDate,
// Information ("expand" or "original"), OS, StartDate, UUID, Version.
std::string usage_record_json(const UsageRecord& record);

// The message of the log event: a compact JSON document in the shape of a PutLogEvents body that
// wraps the record's text: {"logEvents":[{"message":<record>,"timestamp":<ms>}],"logGroupName":..,
// "logStreamName":..}.
std::string usage_message_document(std::string_view record_json, std::int64_t timestamp_ms);

struct CloudWatchReportSettings {
  // CloudWatch Logs endpoint; "{region}" stands for the region of the credentials.
  std::string logs_endpoint_pattern;

  static CloudWatchReportSettings from_build();
};

class CloudWatchReportRepository final : public CloudReportRepository {
 public:
  CloudWatchReportRepository(std::shared_ptr<StsCredentialsProvider> credentials_provider, s3::AwsTransport transport,
                             CloudWatchReportSettings settings);

  [[nodiscard]] AppResult<void> report_download_completion(const std::string& id_token,
                                                           std::chrono::system_clock::time_point start,
                                                           std::uint64_t count, bool download_with_metadata) override;

 private:
  std::shared_ptr<StsCredentialsProvider> credentials_provider_;
  s3::AwsTransport transport_;
  CloudWatchReportSettings settings_;
};

}  // namespace tarvo
