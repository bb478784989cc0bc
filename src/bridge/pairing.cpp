/*
 * Decides whether a browser receives the bridge's token. The route has the account token verified,
 * hashes the browser secret, and then either answers a trusted pair of account and hash with the
 * token or records a request for the desktop to decide. Approval moves that pair into the trusted
 * list, so the browser must ask again to get the token. Loading must succeed first, because it
 * sets the file path that approving and forgetting need. Nested locks are taken in the order
 * pending, trusted, file.
 */
#include "bridge/pairing.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bridge/creative_bridge.hpp"
#include "bridge/json_body.hpp"
#include "core/atomic_file.hpp"
#include "core/hex.hpp"
#include "core/http_client.hpp"
#include "core/http_url.hpp"
#include "core/json_decode.hpp"
#include "core/settings.hpp"
#include "core/sha256.hpp"
#include "core/sys_error.hpp"
#include "ipc/app_handle.hpp"

namespace zem::bridge {

struct PairRequest {
  std::string account_token;
  std::string browser_secret;
};

}  // namespace zem::bridge

namespace zem {

template <>
struct JsonDecode<bridge::PairRequest> {
  static std::string expected() { return "struct PairRequest"; }
  static Result<bridge::PairRequest> decode(const Json& v) {
    auto r = ZEM_TRY(RecordReader::open(v, expected()));
    bridge::PairRequest q;
    q.account_token = ZEM_TRY(r.field<std::string>("accountToken"));
    q.browser_secret = ZEM_TRY(r.field<std::string>("browserSecret"));
    return q;
  }
};

}  // namespace zem

namespace zem::bridge {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxAccountTokenBytes = 4'096;

// Fractions are dropped, so a request aged 59.9 seconds counts as 59. The steady clock keeps a
// change of the system time from ageing or reviving requests.
bool is_live(const PendingPairing& p, std::chrono::steady_clock::time_point now) {
  // Age in whole seconds, as the browser and the desktop count it.
  return std::chrono::duration_cast<std::chrono::seconds>(now - p.created) < kPairingLifetime;
}

// One malformed item fails the whole list instead of being skipped. Skipping it would let the next
// approval rewrite the file without that record.
Result<std::vector<std::shared_ptr<TrustedBrowser>>> parse_trusted(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return fail("Trusted browser records could not be read");
  std::vector<std::shared_ptr<TrustedBrowser>> list;
  for (const Json& item : *parsed) {
    if (!item.is_object()) return fail("Trusted browser records could not be read");
    auto account = item.find("account_id");
    auto hash = item.find("secret_hash");
    if (account == item.end() || hash == item.end() || !account->is_string() || !hash->is_string())
      return fail("Trusted browser records could not be read");
    list.push_back(std::make_shared<TrustedBrowser>(
        TrustedBrowser{account->get<std::string>(), hash->get<std::string>()}));
  }
  return list;
}

// Copies the path under its own mutex; callers may already hold the trusted mutex, so file_mu
// comes last in the lock order.
std::optional<fs::path> store_path(PairingStore& store) {
  std::lock_guard lock(store.file_mu);
  return store.trusted_file;
}

}  // namespace

AccountCheck AccountCheck::from(const Settings& s) {
  AccountCheck c;
  // No built-in address: without the setting no token leaves this machine.
  c.base_url = s.text("account_service_base", "");
  while (!c.base_url.empty() && c.base_url.back() == '/') c.base_url.pop_back();
  auto ms = s.integer("bridge_account_check_timeout_ms", c.timeout.count());
  // Zero or a negative setting keeps the default time-out.
  if (ms > 0) c.timeout = std::chrono::milliseconds(ms);
  return c;
}

Result<std::string> verify_account_token(const AccountCheck& check, std::string_view token) {
  if (token.empty() || token.size() > kMaxAccountTokenBytes) return fail("Sign in to Zemora first");
  if (check.base_url.empty()) return fail(kNoAccountServerForBridge);
  // The token is the user's sign-in: only over https, or plain http to this machine.
  if (!secret_may_travel_to(check.base_url)) return fail(kAccountServerNotSecure);
  HttpRequest get;
  get.url = check.base_url + "/api/me";
  get.headers = {{"Authorization", "Bearer " + std::string(token)}};
  get.timeout = check.timeout;
  get.connect_timeout = check.timeout;
  long status = 0;
  bool too_large = false;
  std::string body;
  get.on_response_head = [&](long s, const HttpHeaders&) {
    status = s;
    return s >= 200 && s <= 299;
  };
  get.on_body = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > kAccountAnswerLimit) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  HttpError error;
  auto sent = http_request(get, &error);
  // Status comes first because the head callback stops a non-2xx transfer, which would otherwise
  // be taken for a transport failure. It stays 0 when no head arrived.
  if (status != 0 && (status < 200 || status > 299)) return fail("Zemora session expired or rejected");
  if (too_large) return fail("Account verification response too large");
  if (!sent) {
    if (status != 0) return fail("Account verification failed");
    switch (error.kind) {
      case HttpFailure::kTimeout: return fail("Account verification timed out");
      case HttpFailure::kConnect: return fail("Account verification could not connect to Zemora");
      default: return fail("Account verification request failed");
    }
  }
  auto answer = parse_json(body);
  if (!answer) return fail("Invalid account response");
  if (answer->is_object()) {
    auto id = answer->find("id");
    if (id != answer->end()) {
      // A numeric id becomes its JSON text, so 42 and "42" name the same account. An empty string,
      // null or another type ends in the failure below.
      if (id->is_number()) return to_json_text(*id);
      if (id->is_string() && !id->get<std::string>().empty()) return id->get<std::string>();
    }
  }
  return fail("Account response has no ID");
}

bool valid_browser_secret(std::string_view secret) {
  return secret.size() == 64 &&
         std::all_of(secret.begin(), secret.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

// Hashes the 64 characters as sent, not the 32 bytes they spell, so the same digits in another
// letter case give another hash.
std::string browser_secret_hash(std::string_view secret) { return sha256_hex(secret); }

std::string trusted_browsers_json(const std::vector<std::shared_ptr<TrustedBrowser>>& list) {
  std::string out = "[";
  for (const auto& t : list) {
    // Longer than the opening bracket means an item is already written. An empty list comes out as
    // [], and the keys must stay those parse_trusted looks up.
    if (out.size() > 1) out += ',';
    out += "{\"account_id\":";
    append_json_quoted(out, t->account_id);
    out += ",\"secret_hash\":";
    append_json_quoted(out, t->secret_hash);
    out += '}';
  }
  return out + "]";
}

Status load_trusted_browsers(PairingStore& store, const fs::path& local_folder) {
  if (local_folder.empty()) return fail("The local application data folder is unavailable");
  std::error_code ec;
  fs::create_directories(local_folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  const fs::path path = local_folder / kTrustedFileName;
  std::vector<std::shared_ptr<TrustedBrowser>> list;
  if (fs::exists(fs::status(path, ec)) && !ec) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(os_error_text(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(os_error_text(errno));
    list = ZEM_TRY(parse_trusted(text));
  }
  {
    std::lock_guard lock(store.trusted_mu);
    store.trusted = std::move(list);
  }
  std::lock_guard lock(store.file_mu);
  // Set last: a failed read stores no path here, so without an earlier load approvals fail as
  // storage unavailable rather than overwrite the unread records.
  store.trusted_file = path;
  return ok_status();
}

bool is_trusted_browser(PairingStore& store, const std::string& account_id,
                        const std::string& secret_hash) {
  std::lock_guard lock(store.trusted_mu);
  return std::any_of(store.trusted.begin(), store.trusted.end(), [&](const auto& t) {
    // Both must match; a secret approved for one account carries no trust under another.
    return t->account_id == account_id && t->secret_hash == secret_hash;
  });
}

std::variant<std::string, PairRefusal> record_pending_pairing(PairingStore& store,
                                                              const std::string& account_id,
                                                              const std::string& secret_hash) {
  std::lock_guard lock(store.pending_mu);
  const auto now = store.now();
  // Expired requests go first, so they neither match below nor count towards the limits.
  std::erase_if(store.pending, [&](const auto& p) { return !is_live(*p, now); });
  // The same browser asking again gets its existing id, so repeated requests add no entries. A
  // declined request keeps refusing until it expires.
  for (const auto& p : store.pending) {
    if (p->account_id != account_id || p->secret_hash != secret_hash) continue;
    if (p->decision == PairingDecision::kDeclined) return PairRefusal{"Pairing was declined on this PC"};
    return p->request_id;
  }
  const auto of_account = std::count_if(store.pending.begin(), store.pending.end(),
                                       [&](const auto& p) { return p->account_id == account_id; });
  if (static_cast<std::size_t>(of_account) >= kMaxPendingPairingsPerAccount || store.pending.size() >= kMaxPendingPairings)
    return PairRefusal{"Too many pairing requests"};
  auto fresh = std::make_shared<PendingPairing>();
  fresh->request_id = random_hex(16);
  fresh->account_id = account_id;
  fresh->secret_hash = secret_hash;
  fresh->created = now;
  // Appending keeps the list in order of arrival, which makes first_pending_pairing return the
  // oldest match.
  store.pending.push_back(fresh);
  return fresh->request_id;
}

bool has_waiting_pairing(PairingStore& store) {
  std::lock_guard lock(store.pending_mu);
  const auto now = store.now();
  return std::any_of(store.pending.begin(), store.pending.end(), [&](const auto& p) {
    return p->decision == PairingDecision::kUndecided && is_live(*p, now);
  });
}

Result<Json> first_pending_pairing(PairingStore& store, const std::string& desktop_account) {
  std::lock_guard lock(store.pending_mu);
  const auto now = store.now();
  for (const auto& p : store.pending) {
    if (p->decision != PairingDecision::kUndecided || !is_live(*p, now)) continue;
    // Another account's request is passed over, so it cannot block one further back.
    if (p->account_id != desktop_account) continue;
    Json out = Json::object();
    out["requestId"] = p->request_id;
    out["accountId"] = p->account_id;
    return out;
  }
  return fail("Corvanta and Zemora are signed in to different Zemora accounts");
}

Status decide_pairing(PairingStore& store, const std::string& request_id,
                      const std::string& desktop_account, bool approve) {
  // Held until the end, file write included, so two decisions on one request cannot both pass the
  // undecided test.
  std::lock_guard pending_lock(store.pending_mu);
  const auto now = store.now();
  auto it = std::find_if(store.pending.begin(), store.pending.end(), [&](const auto& p) {
    return p->request_id == request_id && p->decision == PairingDecision::kUndecided &&
           is_live(*p, now);
  });
  if (it == store.pending.end()) return fail("Pairing request expired");
  PendingPairing& request = **it;
  if (request.account_id != desktop_account)
    return fail("Signed-in account does not match the browser account");
  if (!approve) {
    // The entry stays listed, which is how record_pending_pairing recognises the browser and
    // refuses it until the lifetime ends.
    request.decision = PairingDecision::kDeclined;
    return ok_status();
  }
  // Taken after the pending mutex; code that needs both at once must keep this order, or two
  // threads could each wait for the other.
  std::lock_guard trusted_lock(store.trusted_mu);
  if (store.trusted.size() >= kMaxTrustedBrowsers)
    return fail("Too many trusted browsers; revoke old connections first");
  // Works on a copy so that a failed write leaves the trusted list and the request as they were,
  // and the approval can be tried again while the request lives.
  auto list = store.trusted;
  list.push_back(std::make_shared<TrustedBrowser>(
      TrustedBrowser{request.account_id, request.secret_hash}));
  auto path = store_path(store);
  if (!path) return fail("Pairing storage unavailable");
  // The file holds account ids and secret hashes: owner only, and replaced
  // whole so that a crash leaves either list, never a torn one.
  ZEM_CHECK(write_private_file_atomic(*path, trusted_browsers_json(list)));
  store.trusted = std::move(list);
  request.decision = PairingDecision::kApproved;
  return ok_status();
}

Status forget_paired_browsers(PairingStore& store) {
  {
    std::lock_guard trusted_lock(store.trusted_mu);
    auto path = store_path(store);
    if (!path) return fail("Pairing storage unavailable");
    // The file is emptied before the memory; if the write fails, the trusted list in memory stays
    // in force.
    ZEM_CHECK(write_private_file_atomic(*path, "[]"));
    store.trusted.clear();
  }
  // Locked only after the trusted mutex is released, since nesting it inside would reverse the
  // order in decide_pairing. Clearing also drops declined requests, so those browsers may ask
  // again.
  std::lock_guard pending_lock(store.pending_mu);
  store.pending.clear();
  return ok_status();
}

BridgeResponse handle_pair(BridgeContext& ctx, BridgeRequest& req) {
  PairRequest body;
  if (auto refusal = read_json_body(req.body, body)) return std::move(*refusal);

  // Each check holds a worker for up to its time-out; a page that floods the
  // route must not take every worker of the runtime.
  const std::size_t in_flight = ctx.pair_checks.fetch_add(1) + 1;
  // Built before the limit test so that a refused request is counted back out as well. With a
  // limit of 4, the fifth concurrent request sees 5, gets the 503 and restores the count.
  struct Release {
    std::atomic<std::size_t>& n;
    ~Release() { n.fetch_sub(1); }
  } release{ctx.pair_checks};
  if (in_flight > ctx.settings.max_pair_checks)
    return json_response(503, error_json("Account verification is busy; try again"));

  auto account = verify_account_token(ctx.account_check, body.account_token);
  if (!account) return json_response(401, error_json(account.message()));
  if (!valid_browser_secret(body.browser_secret))
    return json_response(400, error_json("Invalid browser secret"));
  const std::string hash = browser_secret_hash(body.browser_secret);

  if (!is_trusted_browser(*ctx.pairing, *account, hash)) {
    auto recorded = record_pending_pairing(*ctx.pairing, *account, hash);
    if (auto* refused = std::get_if<PairRefusal>(&recorded))
      return json_response(400, error_json(refused->message));
    // Sent on each pending answer, repeats included; without a live application the request is
    // still recorded.
    if (auto app = ctx.app.lock()) app->emit("corvanta:work-available", Json("pairing"));
    std::string out = "{\"status\":\"pending\",\"requestId\":";
    append_json_quoted(out, std::get<std::string>(recorded));
    return json_response(200, out + "}");
  }

  {
    std::lock_guard lock(ctx.account_mu);
    // The first approved account claims the connection; a trusted browser of another account gets
    // 409 and no token. The mutex keeps two first requests from both claiming it.
    if (ctx.connected_account && *ctx.connected_account != *account)
      return json_response(
          409, error_json("Another account is connected. Stop and restart the PC connection."));
    if (!ctx.connected_account) ctx.connected_account = *account;
  }
  std::string out = "{\"status\":\"approved\",\"token\":";
  append_json_quoted(out, ctx.token);
  return json_response(200, out + "}");
}

}  // namespace zem::bridge
