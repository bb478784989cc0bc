// Browser pairing: the account check of a sign-in token, the pending
// requests of unknown browsers, the trusted-browser file and the pairing
// route and commands built on them.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/bridge_http.hpp"
#include "bridge/creative_bridge_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace zem {
class Settings;
}

namespace zem::bridge {

struct BridgeContext;

inline constexpr char kTrustedFileName[] = "corvanta-trusted-browsers.json";
// Live requests of one account; another account's browsers are not held
// back by them, or one account could stop every pairing for 180 seconds.
inline constexpr std::size_t kMaxPendingPairingsPerAccount = 5;
// All accounts together: each needs a token the account service accepted,
// so this only bounds memory against many accounts at once.
inline constexpr std::size_t kMaxPendingPairings = 256;
inline constexpr std::size_t kMaxTrustedBrowsers = 20;
inline constexpr std::chrono::seconds kPairingLifetime{180};
inline constexpr std::size_t kAccountAnswerLimit = 262'144;

enum class PairingDecision { kUndecided, kApproved, kDeclined };

struct PendingPairing {
  std::string request_id;
  std::string account_id;
  std::string secret_hash;
  std::chrono::steady_clock::time_point created;
  PairingDecision decision = PairingDecision::kUndecided;
};

struct TrustedBrowser {
  std::string account_id;
  std::string secret_hash;
};

// Where the account check goes and how long it may take.
// What the account check answers while no account server is set, or when
// its address would carry the token unencrypted off this machine.
inline constexpr char kNoAccountServerForBridge[] =
    "Checking a Zemora sign-in needs the account server address (setting account_service_base).";
inline constexpr char kAccountServerNotSecure[] =
    "The account server address (setting account_service_base) must start with https:// (plain http only to this "
    "computer).";

struct AccountCheck {
  std::string base_url;  // the account service, without a final slash
  std::chrono::milliseconds timeout{30'000};
  static AccountCheck from(const Settings& settings);
};

// The account id behind a sign-in token, or why it is not usable.
Result<std::string> verify_account_token(const AccountCheck& check, std::string_view token);

// 64 characters, each a hexadecimal digit of either case.
bool valid_browser_secret(std::string_view secret);
// SHA-256 of the secret's text exactly as sent, as lowercase hex.
std::string browser_secret_hash(std::string_view secret);

// The trusted browsers as the file holds them: compact, members in order.
std::string trusted_browsers_json(const std::vector<std::shared_ptr<TrustedBrowser>>& list);

// Reads the trusted-browser file of `local_folder` into the store and
// records its path; a failure leaves the store as it was.
Status load_trusted_browsers(PairingStore& store, const std::filesystem::path& local_folder);

// The browser's request among the pending ones: its id, or the refusal.
struct PairRefusal {
  std::string message;
};
std::variant<std::string, PairRefusal> record_pending_pairing(PairingStore& store,
                                                              const std::string& account_id,
                                                              const std::string& secret_hash);
bool is_trusted_browser(PairingStore& store, const std::string& account_id,
                        const std::string& secret_hash);

// The commands once the desktop's account is known.
Result<Json> first_pending_pairing(PairingStore& store, const std::string& desktop_account);
bool has_waiting_pairing(PairingStore& store);
Status decide_pairing(PairingStore& store, const std::string& request_id,
                      const std::string& desktop_account, bool approve);
// Writes an empty list, then forgets every trusted browser and pending
// request.
Status forget_paired_browsers(PairingStore& store);

// POST /pair.
BridgeResponse handle_pair(BridgeContext& ctx, BridgeRequest& req);

}  // namespace zem::bridge
