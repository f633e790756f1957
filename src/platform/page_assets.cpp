/*
 * Looks up a page by linear scan, comparing whole paths, case included.
 */
#include "platform/page_assets.hpp"

namespace tarvo::platform {

const PageAsset* PageAssets::find(std::string_view path) const {
  for (const PageAsset& asset : assets_) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace tarvo::platform
