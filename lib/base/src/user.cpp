// User identity: the effective-user switches of the set-uid programs, the
// cached real user name, and the operator and observer lists.
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "tal/env.h"
#include "tal/process.h"

namespace {

// Switches the effective user of a set-uid program between root, the operator and the real user,
// and answers questions about who the user is. In a program that is not set-uid the switches
// succeed without doing anything. User ids and the real user's name are looked up once and then
// served from process-wide caches, where -1 marks an id not yet known.
std::atomic<int> g_operatorUid{-1};
std::atomic<int> g_userUid{-1};
char g_username[TAL_USERNAME_MAX + 1];
std::atomic<bool> g_haveName{false};

// Id of a name in the password database, or -1.
int lookup_uid(const char *name) {
  struct passwd pw, *res = nullptr;
  char buf[4096];
  // A missing name is reported by a null res with return value 0, so both have to be tested.
  if (getpwnam_r(name, &pw, buf, sizeof buf, &res) != 0 || !res) return -1;
  return static_cast<int>(res->pw_uid);
}

// Cached id of a name (looked up once), or the status when not found.
tal_status cached_uid(std::atomic<int> *cache, const char *name, int *uid) {
  if (cache->load() == -1) {
    if (!name) return TAL_NO_SUCH_USER;
    int u = lookup_uid(name);
    // A failed lookup is not stored, so the next call tries again.
    if (u == -1) return TAL_NO_SUCH_USER;
    cache->store(u);
  }
  *uid = cache->load();
  return TAL_SUCCESS;
}

} // namespace

tal_status tal_set_euid(int uid) {
  if (!tal_is_setuid()) return TAL_SUCCESS;
  // Root stays the saved id, so that a later tal_become_root can succeed.
  if (setresuid(static_cast<uid_t>(-1), static_cast<uid_t>(uid), 0) == 0) return TAL_SUCCESS;
  // If the saved id may not be set to 0, this switches the effective id alone and leaves the saved
  // one as it is.
  if (setresuid(static_cast<uid_t>(-1), static_cast<uid_t>(uid), static_cast<uid_t>(-1)) == 0)
    return TAL_SUCCESS;
  return TAL_EUID_FAILED;
}

tal_status tal_become_root() {
  if (!tal_is_setuid()) return TAL_SUCCESS;
  // Called to fill the name cache before the switch; a failure here does not stop it.
  tal_username();
  if (setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == -1) return TAL_NO_ROOT;
  return TAL_SUCCESS;
}

tal_status tal_become_operator() {
  if (!tal_is_setuid()) return TAL_SUCCESS;
  tal_username();
  int uid;
  tal_status st = cached_uid(&g_operatorUid, "operator", &uid);
  return tal_ok(st) ? tal_set_euid(uid) : st;
}

tal_status tal_become_user() {
  if (!tal_is_setuid()) return TAL_SUCCESS;
  int uid;
  tal_status st = cached_uid(&g_userUid, tal_username(), &uid);
  return tal_ok(st) ? tal_set_euid(uid) : st;
}

const char *tal_username() {
  if (g_haveName.load()) return g_username;
  struct passwd pw, *res = nullptr;
  char buf[4096];
  // The real id is used, so the answer does not depend on the current effective user.
  int err = getpwuid_r(getuid(), &pw, buf, sizeof buf, &res);
  if (!res) {
    tal_report_status_short(tal_errno_status_args(err ? err : ENOENT, 1, "tal_username()"));
    return nullptr;
  }
  strncpy(g_username, res->pw_name, TAL_USERNAME_MAX);
  g_username[TAL_USERNAME_MAX] = 0;
  // Set only after the name is complete and terminated, because readers that see true use the
  // buffer at once.
  g_haveName.store(true);
  return g_username;
}

bool lIsRoot() {
  const char *name = tal_username();
  return name && strcmp(name, "root") == 0;
}

bool lUserInList(const char *variable, const char *user) {
  if (!user || !*user || !variable) return false;
  const char *list = tal_env_user_list(variable);
  if (!list) return false;
  size_t len = strlen(user);
  for (const char *p = list; *p;) {
    while (*p == ' ') ++p;
    const char *w = p;
    while (*p && *p != ' ') ++p;
    // Whole words are compared, ignoring case: "ann" matches "ANN" but not "anna". Only blanks
    // separate words.
    if (static_cast<size_t>(p - w) == len && strncasecmp(w, user, len) == 0) return true;
  }
  return false;
}

bool lIsOperator(const char *user) { return lUserInList("TAVO_OPERATORS", user); }
bool lIsObserver(const char *user) { return lUserInList("TAVO_OBSERVERS", user); }

void tal_first_argument(char *out, int size, int argc, char *argv[]) {
  if (!out || size < 1) return;
  out[0] = 0;
  if (argc < 2 || !argv || !argv[1]) return;
  strncpy(out, argv[1], static_cast<size_t>(size - 1));
  out[size - 1] = 0;
}
