// Prints "SHA256(FILE)= HEX" for one file, as the model download verifies it.
#include <cstdio>

#include "local_ai/model_files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto hex = zem::local_ai::sha256_file_hex(argv[1]);
  if (!hex) {
    std::fprintf(stderr, "%s\n", hex.message().c_str());
    return 1;
  }
  std::printf("SHA256(%s)= %s\n", argv[1], hex->c_str());
  return 0;
}
