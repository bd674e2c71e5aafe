// Model bundles: the files that carry trained models and the caller
// parameters that go with them, read back with --model and by the model
// algorithms.
//
// A bundle is text: "#" header lines, then the base64 text (a line end after
// every 64 characters) of one binary block:
//
//     "MBND"  version 1 (one byte)  scheme (one byte)  payload length (uint32, big-endian)
//     scheme 0 (compressed): the zlib stream of the payload
//     scheme 1 (sealed):     wrapped-key length (uint16, big-endian), the AES key
//                            wrapped for one RSA public key (EVP seal), the 16-byte
//                            IV, the AES-128-CBC ciphertext of the zlib stream
//
// Payloads are bytes of any value (a JSON text may end in NUL) and go by
// length; a payload of 4 GiB or more cannot be written.
//
// Keys are settings, never part of the program, read once per process (an
// empty value counts as not set):
//   QUIRAVEL_MODEL_SEAL_CERT  an X.509 certificate or RSA public key (DER or
//                             PEM); when set, writeModelFile seals (scheme 1),
//                             otherwise it writes scheme 0.
//   QUIRAVEL_MODEL_OPEN_KEY   an RSA private key (DER or PEM, not encrypted);
//                             needed to read a sealed bundle.
// Key files are read from the local file system. Key bytes never reach a log
// or a message, and the private key's bytes are cleared as soon as it is
// parsed. A key file that cannot be read or parsed is logged once with its
// setting and path (never its content).
//
// Failure reporting: each operation prints exactly one of its lines to
// standard error and returns false; callers throw their own errors.
//   read:  "Failed to open model file %s: %s\n", "Failed to read model file %s: %s\n",
//          "Failed to decode model data\n"
//   write: "Failed to create model file %s: %s\n", "Failed to write to model file %s: %s\n",
//          "Failed to encode model data\n"
// A write that fails leaves no file that reads back as a bundle.
//
// Both operations may run on any thread; they share nothing but the settings.
#pragma once

#include <string>

namespace quiravel {

// Reads the bundle at `path` (any name IOHandle::open accepts): its "#" lines
// before the body are appended to `header`, each with its line end; the body
// is decoded, opened when sealed, inflated and checked against its recorded
// length into `payload`.
bool readModelFile(const std::string& path, std::string& header, std::string& payload);

// Writes `header` (a line end added when it lacks one; every line must begin
// with "#", else nothing is written and the encode line is printed), then the
// encoded `payload`, sealed when QUIRAVEL_MODEL_SEAL_CERT is set.
bool writeModelFile(const std::string& path, const std::string& header, const std::string& payload);

} // namespace quiravel
