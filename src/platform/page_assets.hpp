#pragma once
// The files of the program's web pages, compiled into the program by the build (a generated source
// per folder of pages) and served to its windows under their paths.
#include <span>
#include <string_view>

namespace tarvo::platform {

struct PageAsset {
  // From the root of the pages, with a leading slash: "/index.html", "/assets/index.js".
  std::string_view path;
  std::string_view mime_type;
  std::span<const unsigned char> bytes;
};

class PageAssets {
 public:
  explicit constexpr PageAssets(std::span<const PageAsset> assets) : assets_(assets) {}

  std::span<const PageAsset> all() const { return assets_; }
  // The asset at exactly this path (no query, no fragment), or nullptr.
  const PageAsset* find(std::string_view path) const;

 private:
  std::span<const PageAsset> assets_;
};

// The pages of the program, generated from the ui/ folder.
const PageAssets& program_page_assets();

}  // namespace tarvo::platform
