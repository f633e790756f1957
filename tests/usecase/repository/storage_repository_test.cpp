// The storage repository's own logic over a scripted HTTP layer: the client cache, the listings'
// paging and filters, the object size, the metadata waits, the download's body, name and failures,
// and the global settings file. What real servers do on the wire is tested against moto and a fake
// server.
#include "usecase/repository/object_file_name.hpp"
#include "usecase/repository/s3_storage_repository.hpp"
#include "usecase/repository/storage_repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/app_result.hpp"
#include "support/body_collector.hpp"
#include "support/fake_time.hpp"
#include "support/local_store_fixture.hpp"
#include "support/scripted_http_client.hpp"
#include "support/static_credentials_provider.hpp"
#include "util/task_pool.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeSleeper;
using testing::ScriptedHttpClient;
using testing::StaticCredentialsProvider;

// The fixed present for these tests. The image built in the fixtures was last modified at 10:00,
// so at 10:10 it is ten minutes old and counts as recent. Tests about older images move the fake
// clock forward instead of changing the image.
const sys_seconds kNow = sys_days{2024y / 5 / 1} + 10h + 10min;

// The result of `create` is dereferenced unchecked, so the arguments must be ones it accepts. Only
// the access key id and the expiry vary; the other parts stay equal, which lets a test change one
// part at a time.
AwsCredentials credentials(std::string access_key_id, sys_seconds expires_at = kNow + 1h) {
  return *AwsCredentials::create(std::move(access_key_id), "secret", "session", "ap-northeast-1", expires_at);
}

// Key and date go into the XML unescaped, so a key holding `&` or `<` would break the document.
// The default date is the 10:00 that the listing test expects back as `last_modified`.
std::string object_xml(const std::string& key, std::int64_t size,
                       const std::string& last_modified = "2024-05-01T10:00:00.000Z") {
  return "<Contents><Key>" + key + "</Key><LastModified>" + last_modified + "</LastModified><Size>" +
         std::to_string(size) + "</Size></Contents>";
}

// The truncated flag and the token are independent on purpose: a test can script a truncated page
// without a token, or a final page that still carries one, and check which of the two the paging
// obeys.
std::string listing_xml(const std::string& entries, bool truncated, std::optional<std::string> token = {}) {
  std::string xml = "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><IsTruncated>";
  xml += truncated ? "true" : "false";
  xml += "</IsTruncated>";
  if (token) xml += "<NextContinuationToken>" + *token + "</NextContinuationToken>";
  return xml + entries + "</ListBucketResult>";
}

std::string error_xml(const std::string& code) {
  return "<Error><Code>" + code + "</Code><Message>m</Message></Error>";
}

// Gives the text after the first `?`, or an empty string when the URL has no query. The result is
// still percent-encoded, so tests compare the exact form that was sent.
std::string query_of(const http::Request& request) {
  const auto question = request.url.find('?');
  return question == std::string::npos ? "" : request.url.substr(question + 1);
}

// The repository shares its provider, HTTP layer, clock and sleeper with the fixture through
// shared pointers. A test can therefore script answers, swap credentials or move time after the
// repository has been built, and read back what it did.
class StorageRepositoryTest : public ::testing::Test {
 protected:
  // With a single attempt, one request uses up one scripted answer, so request counts in the tests
  // are exact. The endpoint pattern holds no bucket name, and the bucket shows up as the first
  // path segment instead. The 30 second pause is the value the metadata tests look for in the
  // sleeper.
  S3StorageRepository make_repository() {
    return S3StorageRepository(
        provider_,
        s3::AwsTransport{.http = http_,
                         // One attempt per request: the retries have tests of their own.
                         .retry_policy = std::make_shared<s3::JitteredBackoff>(s3::BackoffSettings{.max_attempts = 1}),
                         .sleeper = sleeper_,
                         .clock = clock_},
        S3StorageSettings{.service_web_site = "https://site.example",
                          .s3_endpoint_pattern = "http://127.0.0.1:9",
                          .metadata_retry_pause = 30s});
  }

  std::shared_ptr<StaticCredentialsProvider> provider_ =
      std::make_shared<StaticCredentialsProvider>(credentials("AKID1"));
  std::shared_ptr<ScriptedHttpClient> http_ = std::make_shared<ScriptedHttpClient>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kNow);
  // Takes `clock_`, so it has to be declared after it: members are initialised in declaration
  // order.
  std::shared_ptr<FakeSleeper> sleeper_ = std::make_shared<FakeSleeper>(clock_);
  // Must stay the last member, because `make_repository` reads the four members above while this
  // one is being initialised.
  S3StorageRepository repository_ = make_repository();
};

TEST_F(StorageRepositoryTest, KeepsOneClientPerSetOfCredentials) {
  const auto first = repository_.build_s3_client(nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(*repository_.build_s3_client(nullptr), *first);

  // Key id, secret, session and region are unchanged and the expiry moves from one hour to two. A
  // new client is still expected, so a cache keyed on the access key id alone would fail here and
  // keep using the old credentials.
  provider_->hand_out(credentials("AKID1", kNow + 2h));  // only the expiry differs
  const auto renewed = repository_.build_s3_client(nullptr);
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, *first);
  EXPECT_EQ(*repository_.build_s3_client(nullptr), *renewed);

  // With a client cached, a provider that fails (after a sign-out) fails every operation.
  provider_->hand_out(std::unexpected(AppError(ErrorKind::ErrUnlink)));
  EXPECT_EQ(testing::error_of(repository_.head_object("bucket", "key", nullptr)), ErrorKind::ErrUnlink);
  EXPECT_EQ(testing::error_of(repository_.list_devices("bucket", "u", nullptr)), ErrorKind::ErrUnlink);
  ImageObject image;
  image.key = "k";
  EXPECT_EQ(testing::error_of(repository_.download_object("bucket", image, testing::BodyCollector().writer(), nullptr)), ErrorKind::ErrUnlink);
  // Building clients sends nothing, and the three operations above failed before reaching the HTTP
  // layer.
  EXPECT_TRUE(http_->requests().empty());
}

TEST_F(StorageRepositoryTest, SetIdTokenHandsTheTokenOnAndBuildsTheClientAtOnce) {
  ASSERT_TRUE(repository_.set_id_token("token-1", nullptr));
  ASSERT_TRUE(repository_.set_id_token("token-2", nullptr));
  EXPECT_EQ(provider_->id_tokens(), (std::vector<std::string>{"token-1", "token-2"}));
  // Two tokens lead to two credential requests although no storage operation ran. The credentials
  // are fetched inside `set_id_token` itself and not put off until the first use.
  EXPECT_EQ(provider_->credential_requests(), 2);

  // The failure to get credentials comes back from `set_id_token`, so a caller learns of a bad
  // link when it hands over the token.
  provider_->hand_out(std::unexpected(AppError(ErrorKind::ErrLinkInvalid)));
  EXPECT_EQ(testing::error_of(repository_.set_id_token("token-3", nullptr)), ErrorKind::ErrLinkInvalid);
  EXPECT_TRUE(http_->requests().empty());
}

TEST_F(StorageRepositoryTest, ListsDevicesAcrossPagesKeepingOnlyWellFormedFolders) {
  // Of these entries only `cam-1` is a device. The others are the user's folder itself, a folder
  // with an empty name, a prefix without its closing slash, another user's folder, an entry
  // without a prefix, and an object lying directly in the user's folder. The token contains `/`
  // and `+` so that its encoding in the next request can be checked.
  http_->then_answer(200, listing_xml("<CommonPrefixes><Prefix>images/original/u/cam-1/</Prefix></CommonPrefixes>"
                                      "<CommonPrefixes><Prefix>images/original/u/</Prefix></CommonPrefixes>"
                                      "<CommonPrefixes><Prefix>images/original/u//</Prefix></CommonPrefixes>"
                                      "<CommonPrefixes><Prefix>images/original/u/cam-x</Prefix></CommonPrefixes>"
                                      "<CommonPrefixes><Prefix>images/original/v/cam-y/</Prefix></CommonPrefixes>"
                                      "<CommonPrefixes></CommonPrefixes>" +
                                          object_xml("images/original/u/stray.jpg", 3),
                                      true, "token/1+"));
  http_->then_answer(200, listing_xml("", true, "token-2"));  // a page without entries leads on
  // The page is not truncated, so its token must not be followed; a fourth request would show in
  // the count below. The device name has a space and non-ASCII characters and must come through
  // unchanged.
  http_->then_answer(200, listing_xml("<CommonPrefixes><Prefix>images/original/u/写真 2/</Prefix></CommonPrefixes>",
                                      false, "ignored"));
  const auto devices = repository_.list_devices("bucket", "u", nullptr);
  ASSERT_TRUE(devices) << devices.error().debug();
  EXPECT_EQ(*devices, (std::vector<std::string>{"cam-1", "写真 2"}));

  const auto requests = http_->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The comparison is on the whole string, so the parameter order counts as well: names are
  // sorted, which puts `continuation-token` before `delimiter` on the later pages.
  EXPECT_EQ(query_of(requests[0]), "delimiter=%2F&list-type=2&prefix=images%2Foriginal%2Fu%2F");
  EXPECT_EQ(query_of(requests[1]),
            "continuation-token=token%2F1%2B&delimiter=%2F&list-type=2&prefix=images%2Foriginal%2Fu%2F");
  EXPECT_EQ(query_of(requests[2]),
            "continuation-token=token-2&delimiter=%2F&list-type=2&prefix=images%2Foriginal%2Fu%2F");
}

// The first page yields one image: `done.jpg` is excluded, `empty.jpg` has size 0, and the last
// two lack a date or a size. All three objects of the second page stay, which gives the four
// images expected below.
TEST_F(StorageRepositoryTest, ListsImagesFromTheStartPointWithoutExcludedEmptyOrIncompleteObjects) {
  const std::string p = "images/original/u/cam/";
  http_->then_answer(
      200, listing_xml(object_xml(p + "20240501/10/a.jpg", 10) + object_xml(p + "20240501/10/done.jpg", 5) +
                           object_xml(p + "20240501/10/empty.jpg", 0) + "<Contents><Key>" + p +
                           "20240501/10/undated.jpg</Key><Size>4</Size></Contents>" + "<Contents><Key>" + p +
                           "20240501/10/unsized.jpg</Key><LastModified>2024-05-01T10:00:00Z</LastModified></Contents>",
                       true, "t2"));
  http_->then_answer(200, listing_xml(object_xml(p + "20240501/11/DONE.jpg", 6) + object_xml(p + "20240501/11/", 7) +
                                          object_xml(p + "20240501/11/future.jpg", 8, "2300-01-01T00:00:00.5Z"),
                                      true));  // truncated without a token: the listing ends
  // The start point is appended to the camera's prefix and sent as `start-after`, which S3 treats
  // as exclusive. `.../20240501/10` sorts before `.../20240501/10/a.jpg`, so the images of hour 10
  // itself are still listed.
  const auto images = repository_.list_images("bucket", "u", "cam", "20240501/10", {p + "20240501/10/done.jpg"}, nullptr);
  ASSERT_TRUE(images) << images.error().debug();
  ASSERT_EQ(images->size(), 4u);

  const ImageObject& first = (*images)[0];
  EXPECT_EQ(first.key, p + "20240501/10/a.jpg");
  EXPECT_EQ(first.bucket, "bucket");
  EXPECT_EQ(first.file_name, "a.jpg");
  EXPECT_EQ(first.size, 10u);
  // The `Z` time is kept as UTC wall time without an offset, so 10:00Z becomes a naive 10:00.
  EXPECT_EQ(first.last_modified, NaiveDateTime{(sys_days{2024y / 5 / 1} + 10h).time_since_epoch()});
  EXPECT_EQ(first.matched_rules, std::nullopt);
  EXPECT_EQ(first.capture_time, std::nullopt);
  EXPECT_EQ((*images)[1].key, p + "20240501/11/DONE.jpg");  // exclusion is exact, case included
  // This key ends in a slash, so nothing is left after it for a name. The object has size 7 and is
  // listed all the same, so callers must cope with an empty `file_name`.
  EXPECT_EQ((*images)[2].file_name, "");
  EXPECT_EQ((*images)[3].last_modified, NaiveDateTime{});  // beyond the record's range

  const auto requests = http_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      query_of(requests[0]),
      "list-type=2&prefix=images%2Foriginal%2Fu%2Fcam%2F&start-after=images%2Foriginal%2Fu%2Fcam%2F20240501%2F10");
  // `start-after` belongs to the first request alone; from then on the continuation token carries
  // the position.
  EXPECT_EQ(query_of(requests[1]), "continuation-token=t2&list-type=2&prefix=images%2Foriginal%2Fu%2Fcam%2F");

  http_->then_answer(200, listing_xml("", false));
  // With an empty start point `start-after` equals the bare prefix, so the listing begins with the
  // first key below the camera's folder.
  ASSERT_TRUE(repository_.list_images("bucket", "u", "cam", "", {}, nullptr));
  EXPECT_EQ(query_of(http_->requests().back()),
            "list-type=2&prefix=images%2Foriginal%2Fu%2Fcam%2F&start-after=images%2Foriginal%2Fu%2Fcam%2F");
}

TEST_F(StorageRepositoryTest, AFailedPageFailsTheWholeListing) {
  // The first page holds a good image, yet the caller gets the error and no partial list. A
  // shortened list would look like a complete one.
  http_->then_answer(200, listing_xml(object_xml("images/original/u/cam/20240501/10/a.jpg", 1), true, "t2"));
  http_->then_answer(403, error_xml("AccessDenied"));
  EXPECT_EQ(testing::error_of(repository_.list_images("bucket", "u", "cam", "", {}, nullptr)), ErrorKind::ErrLinkInvalid);

  // A service that hands back the token it was given would never end the listing.
  http_->then_answer(200, listing_xml("", true, "same"));
  // The first request carries no token and receives `same`; the second sends `same` and receives
  // it again. That repetition is reported as a server error after two pages.
  http_->then_answer(200, listing_xml("", true, "same"));
  EXPECT_EQ(testing::error_of(repository_.list_devices("bucket", "u", nullptr)), ErrorKind::ErrServer);
}

// There are three outcomes to keep apart: a size, success without a size, and an error. An empty
// object reports 0, which is not the same as absent. A 404 is absent with or without an error
// body, and so is a 200 that names no length, while 403 and 503 are real failures.
TEST_F(StorageRepositoryTest, ObjectSizeIsAbsentForMissingObjectsAndBuckets) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    http::Headers headers;
    AppResult<std::optional<std::int64_t>> expected;
  };
  const Case cases[] = {
      {"size", 200, "", {{"Content-Length", "1234"}}, std::optional<std::int64_t>{1234}},
      {"empty object", 200, "", {{"Content-Length", "0"}}, std::optional<std::int64_t>{0}},
      {"no length", 200, "", {}, std::optional<std::int64_t>{}},
      {"missing key (HEAD has no body)", 404, "", {}, std::optional<std::int64_t>{}},
      {"missing bucket", 404, error_xml("NoSuchBucket"), {}, std::optional<std::int64_t>{}},
      {"refused", 403, "", {}, std::unexpected(AppError(ErrorKind::ErrServer))},
      {"server error", 503, "", {}, std::unexpected(AppError(ErrorKind::ErrRetry))},
  };
  for (const auto& c : cases) {
    http_->then_answer(c.status, c.body, c.headers);
    // The whole result is compared, so a row checks the error kind, the absent value and the
    // number with the same line.
    EXPECT_EQ(repository_.head_object("bucket", "images/original/u/cam/20240501/10/a.jpg", nullptr), c.expected) << c.name;
  }
}

class StorageMetadataTest : public StorageRepositoryTest {
 protected:
  // Both kinds of metadata document live in the bucket `exifs` and differ only in their prefix, so
  // a requested path is enough to tell which of the two was asked for.
  static BucketInfo bucket_info() {
    BucketInfo info;
    info.region = "ap-northeast-1";
    info.original = {"originals", "images/original/"};
    info.exif = {"exifs", "images/exif/"};
    info.expand_original = {"expanded", "images/expand_original/"};
    info.expand_exif = {"exifs", "images/expand_exif/"};
    return info;
  }
  // `matched_rules` and `capture_time` start out empty, so a value found in them after the call
  // must have come from a metadata document.
  static ImageObject image() {
    return ImageObject{.key = "images/original/u/cam/20240501/10/a.jpg",
                       .bucket = "originals",
                       .file_name = "a.jpg",
                       .matched_rules = std::nullopt,
                       .size = 3,
                       .last_modified = NaiveDateTime{(sys_days{2024y / 5 / 1} + 10h).time_since_epoch()},
                       .capture_time = std::nullopt};
  }
  // Cuts off the endpoint by its length, without comparing it, and leaves `/bucket/key`. The
  // literal has to match the endpoint pattern given in `make_repository`.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : http_->requests())
      paths.push_back(request.url.substr(std::string("http://127.0.0.1:9").size()));
    return paths;
  }
  // Requests get one attempt, so there is no backoff between retries to mix in: what the sleeper
  // records here are the pauses for missing metadata.
  std::size_t metadata_waits() const { return sleeper_->sleeps().size(); }

  // The path follows from the image key: `images/original/` is replaced by the document prefix and
  // the extension by `json`, so `u/cam/20240501/10/a.jpg` becomes `u/cam/20240501/10/a.json`. The
  // `expand_exif` document is asked for first and the `exif` one second.
  const std::string first_path_ = "/exifs/images/expand_exif/u/cam/20240501/10/a.json";
  const std::string second_path_ = "/exifs/images/exif/u/cam/20240501/10/a.json";
  const std::string document_ = R"({"captureTime":"2024-05-01T19:00:00+09:00","sortation":{"matchedRules":["kids"]}})";
};

TEST_F(StorageMetadataTest, TakesTheFirstDocumentThatCanBeFetched) {
  http_->then_answer(200, document_);
  auto completed = repository_.retrieve_exif_metadata("exifs", image(), bucket_info(), nullptr, nullptr);
  ASSERT_TRUE(completed);
  // The document says 19:00 at +09:00. Nine hours are taken off, and the naive value stored is
  // 10:00 in UTC, the same convention as `last_modified`.
  EXPECT_EQ(completed->capture_time, NaiveDateTime{(sys_days{2024y / 5 / 1} + 10h).time_since_epoch()});
  EXPECT_EQ(completed->matched_rules, std::vector<std::string>{"kids"});
  EXPECT_EQ(requested_paths(), std::vector<std::string>{first_path_});

  // A first document whose body is not UTF-8 gives no metadata, and the second is not asked for.
  http_->then_answer(200, "{\"captureTime\":\"\xff\"}");
  completed = repository_.retrieve_exif_metadata("exifs", image(), bucket_info(), nullptr, nullptr);
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->capture_time, std::nullopt);
  // One request from the first call and one from this one. A document that was fetched settles the
  // matter even when it is unusable; the second key is a fallback for failed fetches only.
  EXPECT_EQ(http_->requests().size(), 2u);
}

TEST_F(StorageMetadataTest, OtherFailuresGiveUpAKeyAfterOneRequest) {
  http_->then_answer(403, error_xml("AccessDenied"));
  http_->then_answer(200, document_);
  const auto completed = repository_.retrieve_exif_metadata("exifs", image(), bucket_info(), nullptr, nullptr);
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->matched_rules, std::vector<std::string>{"kids"});
  EXPECT_EQ(requested_paths(), (std::vector<std::string>{first_path_, second_path_}));
  // A refusal will not pass by waiting as a missing document may, so the second key is tried at
  // once.
  EXPECT_EQ(metadata_waits(), 0u);
}

// A recent image's metadata may still be on its way, so each key is asked three times before the
// next one gets its turn. When all six requests find nothing, the call still succeeds and returns
// the image as it was.
TEST_F(StorageMetadataTest, WaitsForTheMissingDocumentsOfARecentImage) {
  for (int i = 0; i < 6; ++i) http_->then_answer(404, error_xml("NoSuchKey"));
  const auto completed = repository_.retrieve_exif_metadata("exifs", image(), bucket_info(), nullptr, nullptr);
  ASSERT_TRUE(completed);
  ImageObject unchanged = image();
  EXPECT_EQ(*completed, unchanged);
  EXPECT_EQ(requested_paths(), (std::vector<std::string>{first_path_, first_path_, first_path_, second_path_,
                                                         second_path_, second_path_}));
  // Six pauses for six requests: the third miss of a key is followed by a pause too, so this case
  // takes three minutes in all.
  EXPECT_EQ(sleeper_->sleeps(), std::vector<milliseconds>(6, 30s));
}

TEST_F(StorageMetadataTest, DoesNotWaitForTheDocumentsOfAnOlderImage) {
  // At 11:30 the image is 90 minutes old and each key gets a single request. Together with the
  // ten-minute case this shows that age decides, but the tests do not fix the exact limit between
  // the two.
  clock_->set(sys_days{2024y / 5 / 1} + 11h + 30min);
  for (int i = 0; i < 2; ++i) http_->then_answer(404, error_xml("NoSuchKey"));
  ASSERT_TRUE(repository_.retrieve_exif_metadata("exifs", image(), bucket_info(), nullptr, nullptr));
  EXPECT_EQ(http_->requests().size(), 2u);
  EXPECT_EQ(metadata_waits(), 0u);
}

// An older image's two keys are asked at once; the answer taken is still the first key's
// document when there is one, else the second's, as if they had been asked one after the other.
TEST_F(StorageMetadataTest, AnOlderImagesKeysAreAskedTogetherAndTheFirstDocumentWins) {
  // `rules` is what `matched_rules` must hold afterwards, with no value meaning that the image
  // stays without metadata. The second body is not part of the row: it follows from the second
  // status, the `other` document for 200 and the error for anything else.
  struct Row {
    std::string name;
    int first_status;
    std::string first_body;
    int second_status;
    std::optional<std::vector<std::string>> rules;
  };
  const std::string missing = error_xml("NoSuchKey");
  const std::string other = R"({"sortation":{"matchedRules":["other"]}})";
  const Row rows[] = {
      {"first has it", 200, document_, 200, std::vector<std::string>{"kids"}},
      {"only the second has it", 404, missing, 200, std::vector<std::string>{"other"}},
      {"the first is refused", 403, error_xml("AccessDenied"), 200, std::vector<std::string>{"other"}},
      {"the first is not UTF-8", 200, "{\"captureTime\":\"\xff\"}", 200, std::nullopt},
      {"neither has it", 404, missing, 404, std::nullopt},
  };
  clock_->set(sys_days{2024y / 5 / 1} + 11h + 30min);
  // The pool is what allows the two keys to be asked at the same time; the other metadata tests
  // pass null in its place.
  TaskPool side_readers(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Answers are bound to paths instead of being queued, because the two requests may arrive in
    // either order and a queue could hand the first key's answer to the second.
    http_->always_answer(first_path_, row.first_status, row.first_body);
    http_->always_answer(second_path_, row.second_status, row.second_status == 200 ? other : missing);
    const std::size_t requests_before = http_->requests().size();
    const auto completed =
        repository_.retrieve_exif_metadata("exifs", image(), bucket_info(), nullptr, &side_readers);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->matched_rules, row.rules);
    // Both keys are asked in every row, even when the first one has the document. The request log
    // runs on through the loop, hence the difference from the count taken before the call.
    EXPECT_EQ(http_->requests().size() - requests_before, 2u);
  }
  EXPECT_EQ(metadata_waits(), 0u);
}

TEST_F(StorageMetadataTest, AStopRequestEndsTheWaitAndTheCall) {
  StopToken stop;
  // The stop arrives during the first pause. The call must then end with an error instead of
  // returning the image without metadata, and must not send the second request for which no answer
  // is scripted.
  sleeper_->on_sleep([&] { stop.request_stop(); });
  http_->then_answer(404, error_xml("NoSuchKey"));
  EXPECT_EQ(testing::error_of(repository_.retrieve_exif_metadata("exifs", image(), bucket_info(), &stop, nullptr)),
            ErrorKind::ErrRetry);
  EXPECT_EQ(http_->requests().size(), 1u);
  EXPECT_EQ(metadata_waits(), 1u);
}

class StorageDownloadTest : public StorageRepositoryTest {
 protected:
  void SetUp() override {
    dir_ = testing::unique_temp_dir("tarvo_download");
    // Leftovers under the same name would show up in `files_in_dir`, so the directory is emptied
    // before it is created.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Directory iteration has no defined order, so the names are sorted to make comparisons stable.
  std::vector<std::string> files_in_dir() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  // Capture time and modification time fall on different days, 30 April and 1 May, so a date used
  // in a file name shows which of the two it came from.
  static ImageObject image() {
    return ImageObject{.key = "images/original/u/cam/20240501/10/IMG_0001.JPG",
                       .bucket = "originals",
                       .file_name = "IMG_0001.JPG",
                       .matched_rules = std::nullopt,
                       .size = 5,
                       .last_modified = NaiveDateTime{(sys_days{2024y / 5 / 1} + 10h).time_since_epoch()},
                       .capture_time = NaiveDateTime{(sys_days{2024y / 4 / 30} + 23h).time_since_epoch()}};
  }

  std::filesystem::path dir_;
};

TEST_F(StorageDownloadTest, WritesTheBodyAndNamesTheImageAfterItsMetadata) {
  http_->then_answer(200, "bytes", {{"x-amz-meta-file-name", "Li9iMz7vAPHyF7Tzw0M9AX"}});  // "../../etc/passwd"
  testing::BodyCollector body;
  const auto downloaded = repository_.download_object("originals", image(), body.writer(), nullptr);
  ASSERT_TRUE(downloaded) << downloaded.error().error.debug();
  // The repository returns the decoded name as it is, path separators included. `choose_file_name`
  // is the step that turns each `/` into `-`, so the raw value must pass through it before it is
  // used as a file name.
  EXPECT_EQ(downloaded->metadata_file_name, "../../etc/passwd");
  EXPECT_EQ(choose_file_name(downloaded->metadata_file_name, image()), "..-..-etc-passwd");
  EXPECT_EQ(body.bytes, "bytes");
  EXPECT_TRUE(files_in_dir().empty());  // the name is only a name: no file is made from it
  // The name came with the download's own answer, so no extra head request is made.
  EXPECT_EQ(http_->requests().size(), 1u);
}

TEST_F(StorageDownloadTest, AsksTheObjectHeadUpToThreeTimesForAMissingName) {
  // The download has no name, the first head request fails, the second brings a value that does
  // not decode, and the third succeeds. That makes four requests, and the failures in between do
  // not fail the download. The empty body is a valid result too.
  http_->then_answer(200, "");
  http_->then_answer(500);
  http_->then_answer(200, "", {{"x-amz-meta-file-name", "YWI/Pg=="}});  // standard alphabet: no name
  http_->then_answer(200, "", {{"x-amz-meta-file-name", "cGhvdG8uanBn"}});
  testing::BodyCollector empty;
  auto downloaded = repository_.download_object("originals", image(), empty.writer(), nullptr);
  ASSERT_TRUE(downloaded);
  EXPECT_EQ(downloaded->metadata_file_name, "photo.jpg");
  EXPECT_EQ(empty.bytes, "");
  const auto requests = http_->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].method, http::Method::Head);
  EXPECT_EQ(requests[3].method, http::Method::Head);

  http_->then_answer(200, "x");
  // All three head requests are refused, yet the download counts as a success because the body has
  // already been written; only the name is absent. The request total grows from four to eight.
  for (int i = 0; i < 3; ++i) http_->then_answer(403);
  testing::BodyCollector body;
  downloaded = repository_.download_object("originals", image(), body.writer(), nullptr);
  ASSERT_TRUE(downloaded);
  EXPECT_EQ(downloaded->metadata_file_name, std::nullopt);
  // Without a metadata name the capture date supplies the stem, and the extension keeps the upper
  // case of the object's own file name.
  EXPECT_EQ(choose_file_name(downloaded->metadata_file_name, image()), "2024-04-30.JPG");  // the capture date
  EXPECT_EQ(body.bytes, "x");
  EXPECT_EQ(http_->requests().size(), 8u);
}

TEST_F(StorageDownloadTest, FailedTransfersAndWritesAreClassified) {
  http_->then_answer(404, error_xml("NoSuchKey"));
  EXPECT_EQ(testing::error_of(repository_.download_object("originals", image(), testing::BodyCollector().writer(),
                                                          nullptr)),
            ErrorKind::WarningHttpNotFound);

  // The status was 200 and part of the body had been delivered when the connection broke. This has
  // to count as a communication failure and not as a finished download.
  http::TransportError cut;
  cut.failure_class = http::FailureClass::BodyCut;
  cut.text = "transfer closed with 10 bytes remaining to read";
  cut.status = 200;
  cut.body_delivered = true;
  http_->then(std::unexpected(cut));
  EXPECT_EQ(testing::error_of(repository_.download_object("originals", image(), testing::BodyCollector().writer(),
                                                          nullptr)),
            ErrorKind::ErrCommunication);
  EXPECT_EQ(http_->requests().size(), 2u);

  // The body cannot be written: a full disk is told apart from any other failure.
  const std::pair<std::errc, ErrorKind> writes[] = {{std::errc::no_space_on_device, ErrorKind::ErrDiskFull},
                                                    {std::errc::io_error, ErrorKind::ErrDownload}};
  for (const auto& [error, kind] : writes) {
    http_->then_answer(200, "bytes");
    // The writer refuses its first chunk. The answer itself was a plain 200, so the error kind can
    // only come from the code the writer returned.
    const ChunkWriter refusing = [error](std::string_view) { return std::make_error_code(error); };
    EXPECT_EQ(testing::error_of(repository_.download_object("originals", image(), refusing, nullptr)), kind);
  }
}

// Only the service's word about this one object lets a run go on with the others: a refused
// signature or token, a missing bucket or a server fault concerns every request.
TEST_F(StorageDownloadTest, TellsWhichFailuresConcernTheObjectAlone) {
  // The kind alone cannot carry this decision: `AccessDenied` and `SignatureDoesNotMatch` are both
  // `ErrLinkInvalid`, and `NoSuchKey` and `NoSuchBucket` are both `WarningHttpNotFound`.
  // `object_only` separates them by the service's error code.
  struct Case {
    std::string name;
    int status;
    std::string code;
    ErrorKind kind;
    bool object_only;
  };
  const Case cases[] = {
      {"object gone", 404, "NoSuchKey", ErrorKind::WarningHttpNotFound, true},
      {"object refused", 403, "AccessDenied", ErrorKind::ErrLinkInvalid, true},
      {"signature refused", 403, "SignatureDoesNotMatch", ErrorKind::ErrLinkInvalid, false},
      {"token expired", 400, "ExpiredToken", ErrorKind::ErrLinkInvalid, false},
      {"bucket gone", 404, "NoSuchBucket", ErrorKind::WarningHttpNotFound, false},
      {"invalid request", 400, "InvalidRequest", ErrorKind::ErrLinkInvalid, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    http_->then_answer(row.status, error_xml(row.code));
    const auto downloaded = repository_.download_object("originals", image(), testing::BodyCollector().writer(), nullptr);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().error, row.kind);
    EXPECT_EQ(downloaded.error().object_only, row.object_only);
  }
  EXPECT_TRUE(files_in_dir().empty());
}

TEST_F(StorageDownloadTest, HandsTheStopSignalToTheTransfer) {
  // The answer includes a name so that no head request follows; the last request checked below is
  // then the transfer itself.
  http_->then_answer(200, "bytes", {{"x-amz-meta-file-name", "SU1HLkpQRw"}});
  StopToken stop;
  ASSERT_TRUE(repository_.download_object("originals", image(), testing::BodyCollector().writer(), &stop));
  EXPECT_EQ(http_->requests().back().abort, &stop);
}

TEST_F(StorageRepositoryTest, ReadsTheGlobalSettingsFileWithoutCredentials) {
  // The `)"` after `mov` ends the raw literal and is not part of the data. The invalid byte needs
  // an ordinary literal, since escapes have no effect in a raw one. Unlike a metadata document,
  // the settings survive such a byte: it is replaced by U+FFFD and the rest is read normally.
  http_->then_answer(200, R"({"applicationAliasIds":["alias"],"voLatestVersion":"2.2.0","voLatestVersionWin":"2.2.0",
    "voLatestVersionMac":"1.0","voRequiredVersionWin":"2.0.0","voRequiredVersionMac":"1.0","excludedExtensions":["mov)"
                          "\xff"
                          R"("]})");
  const auto setting = repository_.get_global_setting();
  ASSERT_TRUE(setting) << setting.error().debug();
  EXPECT_EQ(setting->application_alias_ids, std::vector<std::string>{"alias"});
  EXPECT_EQ(setting->excluded_extensions, std::vector<std::string>{"mov\uFFFD"});
  const http::Request request = http_->requests().back();
  EXPECT_EQ(request.url, "https://site.example/conf/settings.json");
  EXPECT_FALSE(http::find_header(request.headers, "authorization"));
  EXPECT_EQ(provider_->credential_requests(), 0);

  struct Case {
    int status;
    std::string body;
    ErrorKind kind;
  };
  // An empty body is not a settings document, so 200 and 204 without content are unexpected
  // answers and not empty settings. A 403 counts as a server error here, as no credentials are
  // involved that could be at fault.
  const Case cases[] = {{404, "", ErrorKind::WarningHttpNotFound},
                        {403, "", ErrorKind::ErrServer},
                        {500, "", ErrorKind::ErrServer},
                        {200, "", ErrorKind::ErrUnexpected},
                        {204, "", ErrorKind::ErrUnexpected}};
  for (const auto& c : cases) {
    http_->then_answer(c.status, c.body);
    EXPECT_EQ(testing::error_of(repository_.get_global_setting()), c.kind) << c.status;
  }
  // An answer whose body breaks off is judged by its status first.
  const std::pair<int, ErrorKind> cut_cases[] = {{404, ErrorKind::WarningHttpNotFound},
                                                 {503, ErrorKind::ErrServer},
                                                 {200, ErrorKind::ErrCommunication}};
  // With 404 or 503 the status already explains the failure, so the missing rest of the body
  // changes nothing. After a 200 the break is itself the failure.
  for (const auto& [status, kind] : cut_cases) {
    http_->then_cut_body(status);
    EXPECT_EQ(testing::error_of(repository_.get_global_setting()), kind) << "cut body, status " << status;
  }
  // The host name could not be resolved, so there is no status to judge by and the result is a
  // communication error.
  http_->then_fail(http::FailureClass::Resolve);
  EXPECT_EQ(testing::error_of(repository_.get_global_setting()), ErrorKind::ErrCommunication);
}

}  // namespace
}  // namespace tarvo
