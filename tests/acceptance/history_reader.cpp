// Prints the plain text of the program's encrypted download history (the file given), decrypted
// with the program's cipher under the current user's identity, as the program reads it.
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/user_identity.hpp"
#include "util/crypto.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tarvo_history_reader <history file>\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream stored;
  stored << file.rdbuf();
  if (!file) {
    std::cerr << "cannot read " << argv[1] << '\n';
    return 1;
  }
  const tarvo::crypto::Cipher cipher(tarvo::platform::make_user_identity());
  const auto plain = cipher.decrypt_text(stored.str());
  if (!plain) {
    std::cerr << plain.error() << '\n';
    return 1;
  }
  std::cout << *plain;
  return 0;
}
