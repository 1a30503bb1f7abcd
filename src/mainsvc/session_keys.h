// The session key and ID the main service stand-in hands out. A new key and
// a higher ID are made at start and whenever the rotation interval has
// passed; the last ID is kept in a number file (and a copy beside it) so IDs
// keep rising across restarts, also when the file is lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace ksl {

// Thread safe.
class TSessionKeys {
 public:
  struct Key {
    int32_t key = 0;
    int32_t id = 0;
  };

  // id_file: where the last ID is kept. interval 0 never rotates (a restart
  // still does). Rotates once now.
  TSessionKeys(std::string id_file, std::chrono::seconds interval);

  // The key in force, rotating first when the interval has passed.
  Key Current();
  // Makes a new key and ID at once.
  Key Rotate();

  // 32 random bits from the system's CSPRNG; never 0 or -1, the values that
  // mean "no session" on the wire. Throws std::runtime_error when the
  // system gives no randomness.
  static int32_t RandomKey();

 private:
  Key RotateLocked();
  std::string BackupFile() const { return id_file_ + ".bak"; }

  const std::string id_file_;
  const std::chrono::seconds interval_;
  std::mutex lock_;  // guards the fields below
  Key current_;
  std::chrono::steady_clock::time_point issued_;
};

}  // namespace ksl
