// The storage repository and the usage report against moto, which checks every signature: real
// ListObjectsV2 paging, HeadObject, GetObject bodies and metadata, and PutLogEvents read back.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "support/app_result.hpp"
#include "support/body_collector.hpp"
#include "support/local_store_fixture.hpp"
#include "support/moto_server.hpp"
#include "support/static_credentials_provider.hpp"
#include "usecase/repository/cloud_report_repository.hpp"
#include "usecase/repository/cloud_watch_report_repository.hpp"
#include "usecase/repository/object_file_name.hpp"
#include "usecase/repository/s3_storage_repository.hpp"
#include "usecase/repository/storage_repository.hpp"
#include "usecase/repository/web_identity_sts_credentials_provider.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::MotoServer;

// Adds the parts a repository needs to the moto server of the base fixture. Tests use a bucket of
// their own, so objects left by another test do not show up in their listings.
class StorageMotoTest : public testing::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    dir_ = testing::unique_temp_dir("tarvo_s3_moto");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Uses the real clock and the real sleeper, so a pause in the code under test costs real time;
  // the metadata test relies on that.
  s3::AwsTransport transport() const {
    return {.http = std::make_shared<http::CurlHttpClient>(),
            .retry_policy = std::make_shared<s3::JitteredBackoff>(),
            .sleeper = system_sleeper(),
            .clock = system_clock()};
  }
  // The credentials end an hour from now, long after a test is done. The cast is needed because
  // the system clock's own tick differs between platforms.
  std::shared_ptr<testing::StaticCredentialsProvider> provider() const {
    return std::make_shared<testing::StaticCredentialsProvider>(
        MotoServer::aws_credentials(time_point_cast<nanoseconds>(system_clock::now() + 1h)));
  }
  // The endpoint holds no placeholder, so region and bucket do not change the host that is asked.
  // The 30-second pause is long enough to stand out when a test measures time.
  S3StorageRepository storage() const {
    return S3StorageRepository(
        provider(), transport(),
        {.service_web_site = moto().endpoint(), .s3_endpoint_pattern = moto().endpoint(), .metadata_retry_pause = 30s});
  }

  // Puts the objects from a few threads at once: the listings need more than a page of them.
  void put_objects(const std::string& bucket, const std::vector<std::string>& keys, std::string_view body) const {
    constexpr std::size_t kThreads = 8;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      // Thread t takes the keys t, t + 8, t + 16 and so on, so the threads share no key and need
      // no lock. The number t is captured by value because the loop changes it; the rest may be
      // captured by reference, as the threads are joined before the function returns.
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < keys.size(); i += kThreads) moto().put_object(bucket, keys[i], body);
      });
    }
    for (auto& thread : threads) thread.join();
  }

  std::filesystem::path dir_;
};

TEST_F(StorageMotoTest, ListsDevicesAndImagesAcrossPages) {
  const std::string bucket = unique_bucket_name("listing");
  moto().create_bucket(bucket);

  // More than a page (1,000 entries) of devices for one user, and of images for one device.
  std::vector<std::string> keys;
  std::vector<std::string> devices;
  // Runs to 1000 inclusive, which makes 1,001 devices: one more than a page, so the last device is
  // found just if the second page is fetched. Four digits keep the order of creation equal to the
  // sorted order, dev-0999 before dev-1000, and the list can be compared as it is.
  for (int i = 0; i <= 1000; ++i) {
    devices.push_back(fmt::format("dev-{:04}", i));
    keys.push_back(fmt::format("images/original/u/{}/20240501/10/a.jpg", devices.back()));
  }
  // The plus sign and the non-ASCII letters have to come through URL encoding and signing
  // unchanged; a plus read as a space would name another device.
  const std::string cam = "images/original/w/cam+写真/";
  std::vector<std::string> expected;
  for (int i = 0; i <= 1000; ++i) {
    keys.push_back(fmt::format("{}20240501/10/img-{:04}.jpg", cam, i));
    expected.push_back(keys.back());
  }
  // This key and the next sort before the start position "20240501/10" used below and must not be
  // listed.
  keys.push_back(cam + "20240501/09/earlier-hour.jpg");
  keys.push_back(cam + "20240430/23/earlier-day.jpg");
  // Letters sort after digits, so this key follows img-1000 and lies on the second page. The list
  // of finished downloads therefore has to be applied beyond the first page too.
  keys.push_back(cam + "20240501/10/img-done.jpg");
  keys.push_back(cam + "20240502/00/next-day.jpg");
  expected.insert(expected.end(), {cam + "20240501/10/img-done.jpg", cam + "20240502/00/next-day.jpg"});
  // S3 lists keys in byte order, which is also how std::string compares.
  std::ranges::sort(expected);
  expected.erase(std::ranges::find(expected, cam + "20240501/10/img-done.jpg"));  // already downloaded
  // The threads finish in no fixed order, which does no harm since the listing comes back sorted
  // by key.
  put_objects(bucket, keys, "abc");
  // An object of size zero inside the listed range. It is absent from the expected keys, as
  // list_images leaves empty objects out.
  moto().put_object(bucket, cam + "20240501/11/empty.jpg", "");

  auto repository = storage();
  const auto listed_devices = repository.list_devices(bucket, "u", nullptr);
  ASSERT_TRUE(listed_devices) << listed_devices.error().debug();
  EXPECT_EQ(*listed_devices, devices);

  const auto images =
      repository.list_images(bucket, "w", "cam+写真", "20240501/10", {cam + "20240501/10/img-done.jpg"}, nullptr);
  ASSERT_TRUE(images) << images.error().debug();
  std::vector<std::string> listed_keys;
  for (const auto& image : *images) listed_keys.push_back(image.key);
  EXPECT_EQ(listed_keys, expected);
  // The first image is img-0000, stored with the three bytes "abc".
  EXPECT_EQ(images->front().size, 3u);
  EXPECT_EQ(images->front().file_name, "img-0000.jpg");
  EXPECT_EQ(images->front().bucket, bucket);
  // last_modified carries no time zone. Its count since the epoch is read as UTC here, and ten
  // minutes allow for the many uploads before the listing.
  EXPECT_LT(system_clock::now() - sys_time<nanoseconds>(images->front().last_modified.time_since_epoch()), 10min);
}

TEST_F(StorageMotoTest, ReadsSizesAndDownloadsBodiesByteForByte) {
  const std::string bucket = unique_bucket_name("objects");
  moto().create_bucket(bucket);
  std::string body(300 * 1024, '\0');
  // The fixed seed gives the same 307,200 bytes on each run. Random data holds null and high
  // bytes, so a body handled as text would be damaged, and it is too long for one read at
  // libcurl's default buffer size.
  std::mt19937 random(7);
  for (char& c : body) c = static_cast<char>(random());
  const std::string key = "images/original/u/cam/20240501/10/IMG 0001+写真.JPG";
  // The name is stored as base64url because a header is no reliable place for non-ASCII text; the
  // download hands it back decoded.
  moto().put_object(bucket, key, body, {{"x-amz-meta-file-name", base64::encode_url_no_pad("写真 1.jpg")}});
  const std::string unnamed_key = "images/original/u/cam/20240501/10/IMG_0002.PNG";
  moto().put_object(bucket, unnamed_key, "png");

  auto repository = storage();
  using Size = AppResult<std::optional<std::int64_t>>;
  // A missing object, and even a missing bucket, is a successful answer without a size. The error
  // side stays free for requests that failed.
  EXPECT_EQ(repository.head_object(bucket, key, nullptr), Size(static_cast<std::int64_t>(body.size())));
  EXPECT_EQ(repository.head_object(bucket, key + ".missing", nullptr), Size(std::nullopt));
  EXPECT_EQ(repository.head_object(bucket + "-missing", key, nullptr), Size(std::nullopt));

  ImageObject image;
  image.key = key;
  image.bucket = bucket;
  // Needed further down, where the object has no stored name and the file is named after this
  // time.
  image.capture_time = NaiveDateTime{(sys_days{2024y / 5 / 1} + 10h).time_since_epoch()};
  testing::BodyCollector named;
  const auto downloaded = repository.download_object(bucket, image, named.writer(), nullptr);
  ASSERT_TRUE(downloaded) << downloaded.error().error.debug();
  EXPECT_EQ(downloaded->metadata_file_name, "写真 1.jpg");
  // Comparing digests keeps a mismatch from printing 300 KiB of binary data.
  EXPECT_EQ(digest::sha256_hex(named.bytes), digest::sha256_hex(body));

  image.key = unnamed_key;
  testing::BodyCollector png;
  const auto unnamed = repository.download_object(bucket, image, png.writer(), nullptr);
  ASSERT_TRUE(unnamed) << unnamed.error().error.debug();
  // Without a name in the metadata, the capture date and the extension of the key make up the file
  // name, with the extension's case kept.
  EXPECT_EQ(choose_file_name(unnamed->metadata_file_name, image), "2024-05-01.PNG");
  EXPECT_EQ(png.bytes, "png");

  // S3 keeps keys verbatim: "." and ".." segments name this object, not another path.
  const std::string dotted_key = "images/original/u/cam/20240501/10/../10/./dots.JPG";
  moto().put_object(bucket, dotted_key, "dots");
  // A client that tidied the path would ask for ".../20240501/10/dots.JPG", which was not stored,
  // and get no size instead of 4.
  EXPECT_EQ(repository.head_object(bucket, dotted_key, nullptr), Size(std::int64_t{4}));
  image.key = dotted_key;
  testing::BodyCollector dots;
  ASSERT_TRUE(repository.download_object(bucket, image, dots.writer(), nullptr));
  EXPECT_EQ(dots.bytes, "dots");

  image.key += ".missing";
  testing::BodyCollector missing;
  EXPECT_EQ(testing::error_of(repository.download_object(bucket, image, missing.writer(), nullptr)),
            ErrorKind::WarningHttpNotFound);
  EXPECT_EQ(missing.bytes, "");  // an error document is never taken for the body
}

TEST_F(StorageMotoTest, CompletesAnImageFromItsMetadataDocument) {
  const std::string bucket = unique_bucket_name("metadata");
  moto().create_bucket(bucket);
  BucketInfo info;
  info.region = std::string(MotoServer::kRegion);
  info.original = {bucket, "images/original/"};
  info.exif = {bucket, "images/exif/"};
  info.expand_original = {bucket, "images/expand_original/"};
  info.expand_exif = {bucket, "images/expand_exif/"};
  // The image below lies under images/expand_original/ while its document lies under images/exif/,
  // so the lookup has to swap the prefix, keep "u/cam/20200101/10/a" and change the extension to
  // .json.
  moto().put_object(
      bucket, "images/exif/u/cam/20200101/10/a.json",
      R"({"shooting_info":{"captureTime":"2020-01-01T19:30:00+09:00"},"sortation":{"matchedRules":["trip"]}})",
      {{"content-type", "application/json"}});

  ImageObject image;
  image.key = "images/expand_original/u/cam/20200101/10/a.jpg";
  image.bucket = bucket;
  auto repository = storage();
  const auto completed = repository.retrieve_exif_metadata(bucket, image, info, nullptr, nullptr);
  ASSERT_TRUE(completed) << completed.error().debug();
  EXPECT_EQ(completed->key, image.key);
  // 19:30 at +09:00 is 10:30 in UTC, and the capture time is kept in UTC without a zone.
  EXPECT_EQ(completed->capture_time, NaiveDateTime{(sys_days{2020y / 1 / 1} + 10h + 30min).time_since_epoch()});
  EXPECT_EQ(completed->matched_rules, std::vector<std::string>{"trip"});

  // An old image without documents: nothing to wait for.
  image.key = "images/original/u/cam/20200101/10/b.jpg";
  const auto started = steady_clock::now();
  const auto unchanged = repository.retrieve_exif_metadata(bucket, image, info, nullptr, nullptr);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->capture_time, std::nullopt);
  // The repository pauses for 30 real seconds before it asks again, so ending within 10 shows that
  // it did not pause.
  EXPECT_LT(steady_clock::now() - started, 10s);
}

// The whole chain: the identity token goes to the real credentials provider, which asks STS
// (unsigned AssumeRoleWithWebIdentity) for the credentials that sign the S3 requests.
TEST_F(StorageMotoTest, WorksOnCredentialsFromTheWebIdentityProvider) {
  const std::string bucket = unique_bucket_name("web-identity");
  moto().create_bucket(bucket);
  moto().put_object(bucket, "images/original/u/cam-1/20240501/10/a.jpg", "jpeg");

  auto provider = std::make_shared<WebIdentityStsCredentialsProvider>(
      transport(), moto().endpoint(), std::string(MotoServer::kRoleArn));
  BucketInfo info;
  info.region = std::string(MotoServer::kRegion);
  // The region has to be known before the token is exchanged, as the credentials are made for it.
  provider->set_bucket_info(info);
  S3StorageRepository repository(
      provider, transport(),
      {.service_web_site = moto().endpoint(), .s3_endpoint_pattern = moto().endpoint(), .metadata_retry_pause = 30s});
  // From here on the credentials come from the STS answer. The token has the three-part form of a
  // JWT but no real content, which moto accepts.
  ASSERT_TRUE(repository.set_id_token("header.payload.signature", nullptr));
  const auto client = repository.build_s3_client(nullptr);
  ASSERT_TRUE(client);

  const auto devices = repository.list_devices(bucket, "u", nullptr);
  ASSERT_TRUE(devices) << devices.error().debug();
  EXPECT_EQ(*devices, std::vector<std::string>{"cam-1"});
  const auto images = repository.list_images(bucket, "u", "cam-1", "", {}, nullptr);
  ASSERT_TRUE(images) << images.error().debug();
  ASSERT_EQ(images->size(), 1u);
  testing::BodyCollector jpeg;
  // Takes the image just as the listing returned it, so the key from one call is shown to work in
  // the next.
  ASSERT_TRUE(repository.download_object(bucket, images->front(), jpeg.writer(), nullptr));
  EXPECT_EQ(jpeg.bytes, "jpeg");
  EXPECT_EQ(*repository.build_s3_client(nullptr), *client);  // the same credentials, the same client
}

TEST_F(StorageMotoTest, SendsAUsageRecordThatReadsBackByteForByte) {
  // The actions share one address and are told apart by the x-amz-target header. The signature has
  // to name the service "logs", since a signature made for S3 would not fit.
  const auto logs = [&](std::string_view action, const nlohmann::json& body) {
    return moto().send_signed({.method = "POST",
                               .path = "/",
                               .headers = {{"content-type", "application/x-amz-json-1.1"},
                                           {"x-amz-target", fmt::format("Logs_20140328.{}", action)}},
                               .payload = body.dump()},
                              "logs");
  };
  // Both may exist already from another test of this process.
  logs("CreateLogGroup", {{"logGroupName", kUsageLogGroup}});
  // The result is ignored, here and for the group, because "already exists" is as good as success.
  // A real failure shows when the record is sent or read back.
  logs("CreateLogStream", {{"logGroupName", kUsageLogGroup}, {"logStreamName", kUsageLogStream}});

  // The stream may hold records of other tests, so a random part makes this one findable. The
  // non-ASCII ending tests how the text passes through the nested JSON.
  const std::string subject = "user-" + digest::uuid_v4() + "-写真";
  // Three parts joined by dots, as in a JWT. The "sub" claim of the middle part is what the report
  // sends as the user's uuid.
  const std::string token = base64::encode_url_no_pad(R"({"alg":"RS256"})") + "." +
                            base64::encode_url_no_pad(nlohmann::json{{"sub", subject}}.dump()) + ".sig";
  CloudWatchReportRepository report(provider(), transport(), {.logs_endpoint_pattern = moto().endpoint()});
  const auto start = system_clock::now() - 5min;
  ASSERT_TRUE(report.report_download_completion(token, start, 7, true));

  const auto events = logs("GetLogEvents", {{"logGroupName", kUsageLogGroup}, {"logStreamName", kUsageLogStream}});
  ASSERT_TRUE(events && events->is_success()) << (events ? events->body : events.error().text);
  const auto answer = nlohmann::json::parse(events->body);
  std::optional<std::string> sent;
  for (const auto& event : answer.at("events")) {
    const std::string message = event.at("message").get<std::string>();
    if (message.find(subject) != std::string::npos) sent = message;
  }
  ASSERT_TRUE(sent) << events->body;
  const auto document = nlohmann::json::parse(*sent);
  // The message of the log event is itself a JSON document with its own logEvents list, so two
  // layers have to be opened.
  const auto& inner = document.at("logEvents").at(0);
  // The report sets the end time when it sends, and the test cannot know it in advance. It is read
  // from the answer and used to rebuild the expected text.
  const std::int64_t end_date = inner.at("timestamp").get<std::int64_t>();
  const std::string record =
      usage_record_json({.download_success = 7,
                         .end_date_ms = end_date,
                         .download_with_metadata = true,
                         .start_date_ms = duration_cast<milliseconds>(start.time_since_epoch()).count(),
                         .uuid = subject});
  // Compares text and not parsed JSON, so the order of the fields, the spacing and the escapes of
  // the inner record count as well.
  EXPECT_EQ(*sent, usage_message_document(record, end_date));
}

}  // namespace
}  // namespace tarvo
