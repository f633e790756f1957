#pragma once
// The process-wide translation table as the tests expect it: the built-in en-GB table. The first
// test to set it wins; every test that reads translated texts calls this first.
#include <memory>
#include <optional>

#include "usecase/repository/translation_repository.hpp"

namespace tarvo::testing {

inline void use_en_gb_translations() {
  translation_store().set(std::make_shared<MapTranslationRepository>(load_translations("en-GB", std::nullopt)));
}

}  // namespace tarvo::testing
