#pragma once
// Tests that depend on the computer's time zone set it for their own duration.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tarvo::testing {

// Sets the process's time zone for one test and restores the previous one.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

}  // namespace tarvo::testing
