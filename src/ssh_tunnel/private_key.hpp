#pragma once
// Loading the private key file of a tunnel without ever prompting for its passphrase.
#include <optional>
#include <string>

#include "error/result.hpp"

struct ssh_key_struct;

namespace pelmora {

// Whether the key file is protected by a passphrase (PEM "Proc-Type: 4,ENCRYPTED", PKCS#8
// "ENCRYPTED PRIVATE KEY", or an OpenSSH key whose cipher is not "none").
bool key_file_is_encrypted(const std::string& path);

// The user's message for a failed load, from the library's text (lower-cased for the tests).
AppError describe_key_load_error(const std::string& library_text, bool passphrase_given);

// The key, or one of the three messages above. The caller frees the key (ssh_key_free).
Result<ssh_key_struct*> load_private_key(const std::string& path, const std::optional<std::string>& passphrase);

}  // namespace pelmora
