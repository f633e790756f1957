/*
 * Plays the credential store and the cloud storage from memory. A call is usually recorded first,
 * then an injected failure is returned if one is set, and only then does state change or data come
 * back, so failed calls still show up in the record. The credential fake guards its state with its
 * own non-recursive mutex, while the storage fake takes the recursive mutex shared by the download
 * fakes. Test hooks run between two locked sections, so they can block or call the fakes without
 * holding up other threads.
 */
#include "support/sign_in_fakes.hpp"

#include "util/base64.hpp"

namespace tarvo::testing {

std::string make_jwt(std::string_view payload_json) {
  // Only the payload varies; the header is a fixed JSON text and the signature is the literal
  // "sig", so the token has its three dot-separated parts but would not pass verification.
  return base64::encode_url_no_pad(R"({"alg":"RS256"})") + "." + base64::encode_url_no_pad(payload_json) + ".sig";
}

BucketInfo bucket_in_region(std::string region) {
  BucketInfo info;
  info.region = std::move(region);
  return info;
}

CredentialsInfo stored_credentials(std::optional<std::string> id_token, std::optional<std::string> token_code,
                                   std::optional<std::string> expires_token, std::optional<std::string> code_verifier) {
  CredentialsInfo info;
  info.id_token = std::move(id_token);
  info.token_code = std::move(token_code);
  info.expires_token = std::move(expires_token);
  info.code_verifier = std::move(code_verifier);
  return info;
}

std::vector<std::string> FakeCredentialRepository::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeCredentialRepository::deletions() const {
  std::lock_guard lock(mutex_);
  return deletions_;
}

void FakeCredentialRepository::record(std::string call) {
  std::lock_guard lock(mutex_);
  // Takes mutex_ itself, and a std::mutex cannot be locked twice by one thread, so callers must
  // record before they lock.
  calls_.push_back(std::move(call));
}

TextResult<void> FakeCredentialRepository::change(const std::optional<std::string>& failure,
                                                  const std::function<void(CredentialsInfo&)>& edit) {
  // Held while edit runs, so edit may touch file and pending directly but must not call record()
  // or another locking method.
  std::lock_guard lock(mutex_);
  if (failure) return std::unexpected(*failure);
  // A save without a file creates one, leaving the fields that edit does not set at their
  // defaults. This comes after the failure check, so a failed save creates nothing.
  if (!file) file = CredentialsInfo{};
  edit(*file);
  return {};
}

TextResult<std::string> FakeCredentialRepository::get_token_code(const std::string& code_verifier,
                                                                 const std::string& /*id_token*/) {
  record("get_token_code " + code_verifier);
  // The answer is the preset token_code whatever verifier is passed; the verifier shows only in
  // the record.
  if (token_code_error) return std::unexpected(*token_code_error);
  return token_code;
}

AppResult<void> FakeCredentialRepository::refresh_token() {
  record("refresh_token");
  return refresh_result;
}

AppResult<std::optional<std::string>> FakeCredentialRepository::refresh_token_if_needed(const StopToken*) {
  record("refresh_token_if_needed");
  std::lock_guard lock(mutex_);
  // Scripted answers are used up in order, one per call. With two entries, the third call and
  // later ones get refresh_if_needed_result.
  if (refresh_if_needed_script.empty()) return refresh_if_needed_result;
  auto result = std::move(refresh_if_needed_script.front());
  refresh_if_needed_script.pop_front();
  return result;
}

TextResult<void> FakeCredentialRepository::save_token_set(const TokenSet& token_set) {
  record("save_token_set");
  return change(save_token_set_error, [this, &token_set](CredentialsInfo& info) {
    info.id_token = token_set.id_token();
    info.token_code = token_set.token_code();
    info.code_verifier = token_set.code_verifier();
    info.expires_token = token_set.expires_token();
    // A completed sign-in ends the pending one. It happens inside the edit, so a failed save
    // leaves pending in place.
    pending.reset();
  });
}

TextResult<void> FakeCredentialRepository::delete_credentials_file() {
  record("delete_credentials_file");
  std::lock_guard lock(mutex_);
  // An injected failure keeps both the file and the pending sign-in, and deletions() does not
  // count the attempt.
  if (delete_error) return std::unexpected(*delete_error);
  ++deletions_;
  file.reset();
  pending.reset();
  return {};
}

TextResult<void> FakeCredentialRepository::save_id_token(const std::string& id_token) {
  record("save_id_token");
  return change(save_id_token_error, [&id_token](CredentialsInfo& info) { info.id_token = id_token; });
}

TextResult<void> FakeCredentialRepository::save_token_code(const std::string& code) {
  record("save_token_code " + code);
  return change(save_token_code_error, [&code](CredentialsInfo& info) { info.token_code = code; });
}

std::string FakeCredentialRepository::generate_nonce() {
  record("generate_nonce");
  // Fixed, so tests can predict the login URL and the recorded calls.
  return "nonce-1";
}

TextResult<std::string> FakeCredentialRepository::build_login_url(const std::string& nonce) {
  record("build_login_url " + nonce);
  if (login_url_error) return std::unexpected(*login_url_error);
  // Stores the new verifier in the credentials file before the URL is returned, creating the file
  // if needed. An injected login_url_error has already returned by now, leaving file and pending
  // untouched.
  if (auto changed = change(std::nullopt, [](CredentialsInfo& info) { info.code_verifier = "verifier-new"; });
      !changed) {
    return std::unexpected(changed.error());
  }
  const auto now = clock ? clock->now() : std::chrono::system_clock::time_point{};
  // Locked only now because record() and change() each take mutex_ themselves.
  std::lock_guard lock(mutex_);
  // Replaces an earlier pending sign-in. The start time is in whole seconds since the epoch, 0
  // without a clock.
  pending = PendingSignIn{nonce, std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()};
  return "https://api.example/getLogin?nonce=" + nonce + "&codeChallenge=c";
}

TextResult<std::string> FakeCredentialRepository::build_logout_url() {
  record("build_logout_url");
  if (logout_url_error) return std::unexpected(*logout_url_error);
  return std::string("https://api.example/logout?appRedirectUrl=x");
}

TextResult<std::string> FakeCredentialRepository::user_id_from_id_token() {
  record("user_id_from_id_token");
  if (user_id_error) return std::unexpected(*user_id_error);
  // A preset value, not decoded from the stored token, so changing file does not change it.
  return user_id;
}

TextResult<CredentialsInfo> FakeCredentialRepository::load_credential_info() {
  record("load_credential_info");
  std::lock_guard lock(mutex_);
  if (load_error) return std::unexpected(*load_error);
  // No file reads as an empty record, not as an error; only load_error makes loading fail.
  return file.value_or(CredentialsInfo{});
}

TextResult<std::optional<PendingSignIn>> FakeCredentialRepository::load_pending_sign_in() {
  std::lock_guard lock(mutex_);
  return pending;
}

bool FakeCredentialRepository::is_logged_in() {
  std::lock_guard lock(mutex_);
  // A non-empty ID token is enough: expiry and the other fields are not looked at. A file holding
  // only a verifier, as build_login_url() can create, counts as logged out.
  return file && file->id_token && !file->id_token->empty();
}

// ---- FakeStorageRepository

std::recursive_mutex& download_fakes_mutex() {
  // Recursive, so a thread that holds it can enter another fake using the same mutex, for example
  // from the writer that download_object() calls. Being one static object, it is shared by all
  // instances.
  static std::recursive_mutex mutex;
  return mutex;
}

AppResult<GlobalSetting> FakeStorageRepository::get_global_setting() {
  const std::lock_guard lock(download_fakes_mutex());
  calls.push_back("get_global_setting");
  return global_setting;
}

namespace {

// A null stop means the caller cannot cancel, so it counts as not stopped.
bool stopped(const StopToken* stop) { return stop != nullptr && stop->stop_requested(); }

}  // namespace

AppResult<void> FakeStorageRepository::set_id_token(const std::string& id_token, const StopToken* stop) {
  const std::lock_guard lock(download_fakes_mutex());
  // Kept even when the call then fails, so id_tokens lists tokens offered, not tokens accepted.
  id_tokens.push_back(id_token);
  calls.push_back("set_id_token " + id_token);
  if (stopped(stop)) return fail(ErrorKind::ErrCommunication);
  return set_id_token_result;
}

AppResult<std::vector<std::string>> FakeStorageRepository::list_devices(const std::string& bucket,
                                                                         const std::string& user_id,
                                                                         const StopToken* stop) {
  {
    const std::lock_guard lock(download_fakes_mutex());
    calls.push_back("list_devices " + bucket + " " + user_id);
  }
  // Runs unlocked, and the stop is checked only afterwards, so a stop requested inside the hook
  // already fails this call.
  if (on_list_devices) on_list_devices();
  const std::lock_guard lock(download_fakes_mutex());
  if (stopped(stop)) return fail(ErrorKind::ErrCommunication);
  return devices;
}

AppResult<std::vector<ImageObject>> FakeStorageRepository::list_images(const std::string& bucket,
                                                                       const std::string& user_id,
                                                                       const std::string& device_id,
                                                                       const std::string& start_after_suffix,
                                                                       const std::unordered_set<std::string>& excluded,
                                                                       const StopToken* stop) {
  const std::lock_guard lock(download_fakes_mutex());
  // start_after_suffix is only recorded; it does not shorten the list. Filtering is by excluded
  // keys alone.
  calls.push_back("list_images " + bucket + " " + user_id + " " + device_id + " " + start_after_suffix);
  if (stopped(stop)) return fail(ErrorKind::ErrCommunication);
  if (const auto error = listing_errors.find(device_id); error != listing_errors.end()) {
    return std::unexpected(error->second);
  }
  std::vector<ImageObject> listed;
  // An unknown device gives an empty list, not an error; operator[] adds an empty entry for it.
  for (const ImageObject& image : objects[device_id]) {
    if (!excluded.contains(image.key)) listed.push_back(image);
  }
  return listed;
}

ObjectFetchResult FakeStorageRepository::download_object(const std::string& bucket, const ImageObject& image,
                                                         const ChunkWriter& write, const StopToken* stop) {
  {
    const std::lock_guard lock(download_fakes_mutex());
    calls.push_back("download_object " + bucket + " " + image.key);
  }
  // Runs unlocked so that several downloads can be inside the hook at once. A stop set meanwhile
  // is seen by the check below and takes precedence over the injected errors.
  if (on_download) on_download(image, stop);
  const std::lock_guard lock(download_fakes_mutex());
  if (stopped(stop)) return std::unexpected(ObjectFetchFailure{ErrorKind::ErrCommunication});
  if (const auto error = download_errors.find(image.key); error != download_errors.end()) {
    return std::unexpected(ObjectFetchFailure{error->second});
  }
  if (const auto error = object_only_errors.find(image.key); error != object_only_errors.end()) {
    // The extra true marks the failure as concerning this object alone. A key also present in
    // download_errors never gets here.
    return std::unexpected(ObjectFetchFailure{error->second, true});
  }
  std::uint64_t size = image.size;
  // Each download that gets this far uses up one entry, even if the write then fails. With an
  // image size of 100 and a queue holding 40, the first download delivers 40 bytes and the next
  // 100.
  if (auto& sizes = delivered_sizes[image.key]; !sizes.empty()) {
    size = sizes.front();
    sizes.pop_front();
  }
  // The whole body goes out in a single write, with the shared mutex held. A writer error is
  // reported as ErrDownload, whatever its code.
  if (const std::error_code error = write(std::string(size, 'b'))) {
    return std::unexpected(ObjectFetchFailure{ErrorKind::ErrDownload});
  }
  const auto name = stored_names.find(image.key);
  // The fallback name is what follows the last slash: "a/b/c.jpg" gives "c.jpg". Without a slash,
  // rfind returns npos, adding 1 wraps to 0, and the whole key is the name.
  return FetchedObject{name != stored_names.end() ? name->second : image.key.substr(image.key.rfind('/') + 1)};
}

AppResult<std::optional<std::int64_t>> FakeStorageRepository::head_object(const std::string& bucket,
                                                                          const std::string& key,
                                                                          const StopToken* stop) {
  const std::lock_guard lock(download_fakes_mutex());
  calls.push_back("head_object " + bucket + " " + key);
  if (stopped(stop)) return fail(ErrorKind::ErrCommunication);
  if (head_error) return std::unexpected(*head_error);
  const auto head = heads.find(key);
  // A missing key is a successful answer with no size, unlike head_error, which fails the call for
  // every key.
  if (head == heads.end()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(head->second);
}

AppResult<ImageObject> FakeStorageRepository::retrieve_exif_metadata(const std::string& bucket,
                                                                     const ImageObject& image, BucketInfo,
                                                                     const StopToken*, TaskPool*) {
  {
    const std::lock_guard lock(download_fakes_mutex());
    calls.push_back("retrieve_exif_metadata " + bucket + " " + image.key);
  }
  // Called without the lock, like the other hooks. metadata_error is read afterwards, so the hook
  // can still set it; the stop token is ignored here.
  if (on_metadata) on_metadata();
  const std::lock_guard lock(download_fakes_mutex());
  if (metadata_error) return std::unexpected(*metadata_error);
  // Starts from the caller's image and overwrites only the fields the test supplied, so an image
  // without a metadata entry comes back unchanged.
  ImageObject completed = image;
  if (const auto found = metadata.find(image.key); found != metadata.end()) {
    if (found->second.capture_time) completed.capture_time = found->second.capture_time;
    if (found->second.matched_rules) completed.matched_rules = found->second.matched_rules;
  }
  return completed;
}

}  // namespace tarvo::testing
