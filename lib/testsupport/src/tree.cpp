// Private runtime trees for tests.
//
// ftok keys take only the low 16 bits of a key file's inode, so the key
// files of two trees can map to one key.  Every key a tree uses is therefore
// claimed in a machine-wide claim directory (one file per key, holding the
// claiming process's id); a key that another live test holds, or that an
// object outside any tree already uses, is given up and the key file made
// again with a new inode.  A claim of a dead process is taken over and the
// objects it left behind are removed.
#include "taltest/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace taltest {

const char *build_bin_dir() { return TAL_BUILD_BIN_DIR; }
const char *build_nls_dir() { return TAL_BUILD_NLS_DIR; }

namespace {

// Age after which an empty claim file is taken for one left by a killed test.
constexpr time_t kEmptyClaimAgeS = 60;

std::string claim_dir() {
  const char *tmp = getenv("TMPDIR");
  std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/tal-test-ipc";
  mkdir(d.c_str(), 01777);
  return d;
}

std::string claim_path(key_t key) {
  char name[32];
  snprintf(name, sizeof name, "/%08x", static_cast<unsigned>(key));
  return claim_dir() + name;
}

void remove_ipc(key_t key) {
  int id = shmget(key, 0, 0);
  if (id != -1) shmctl(id, IPC_RMID, nullptr);
  id = semget(key, 0, 0);
  if (id != -1) semctl(id, 0, IPC_RMID);
  id = msgget(key, 0);
  if (id != -1) msgctl(id, IPC_RMID, nullptr);
}

bool ipc_in_use(key_t key) {
  return shmget(key, 0, 0) != -1 || semget(key, 0, 0) != -1 || msgget(key, 0) != -1;
}

pid_t claim_owner(const std::string &path) {
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return -1;
  long pid = -1;
  if (fscanf(f, "%ld", &pid) != 1) pid = -1;
  fclose(f);
  return static_cast<pid_t>(pid);
}

bool owner_gone(pid_t owner) { return owner > 0 && kill(owner, 0) != 0 && errno == ESRCH; }

// Removes what tests that died without their tear-down (killed) left: every
// claim whose owner is gone, with the objects of its key.  Once a process,
// before its first claim, so that no run inherits another's leftovers.  A
// claim is moved aside before its key is cleaned, so that a test taking the
// same key over at that moment finds either the old objects (and picks
// another key) or none.
void sweep_dead_claims() {
  static bool swept = false;
  if (swept) return;
  swept = true;
  const std::string dir = claim_dir();
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    char *end = nullptr;
    const unsigned long key = strtoul(e->d_name, &end, 16);
    if (strlen(e->d_name) != 8 || *end) continue;
    const std::string path = dir + "/" + e->d_name;
    if (!owner_gone(claim_owner(path))) continue;
    const std::string aside = path + ".sweep." + std::to_string(getpid());
    if (rename(path.c_str(), aside.c_str()) != 0) continue;
    if (owner_gone(claim_owner(aside))) {
      remove_ipc(static_cast<key_t>(key));
    } else if (link(aside.c_str(), path.c_str()) != 0) {   // taken over meanwhile: put it back
      continue;
    }
    unlink(aside.c_str());
  }
  closedir(d);
}

// Claims a key for this process.  False when another live process holds it
// or when an object outside every tree already uses it.
bool claim(key_t key) {
  sweep_dead_claims();
  std::string path = claim_path(key);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd != -1) {
      if (ipc_in_use(key)) { // not ours, not any tree's
        close(fd);
        unlink(path.c_str());
        return false;
      }
      dprintf(fd, "%ld\n", static_cast<long>(getpid()));
      close(fd);
      return true;
    }
    if (errno != EEXIST) return false;
    pid_t owner = claim_owner(path);
    if (owner == getpid()) return false; // already ours under another name
    if (owner > 0 && (kill(owner, 0) == 0 || errno != ESRCH)) return false;
    if (owner <= 0) {
      // Being written right now (its maker looks at the key before it
      // writes its id, which on a loaded machine may take long), or left
      // empty by a test killed in between: only an old one is taken over.
      struct stat st;
      if (stat(path.c_str(), &st) != 0) continue;   // gone meanwhile: try again
      if (time(nullptr) - st.st_mtime < kEmptyClaimAgeS) return false;
    }
    // Left by a dead test: clean up after it and take the key over.
    remove_ipc(key);
    unlink(path.c_str());
  }
  return false;
}

// A process that has ended (gone, or a zombie nobody has reaped yet).
bool process_ended(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(path, "r");
  if (!f) return true;
  char state = 0;
  const bool ended = fscanf(f, "%*d (%*[^)]) %c", &state) != 1 || state == 'Z' || state == 'X';
  fclose(f);
  return ended;
}

// Live processes that run with this tree's TAVO_KEYS (in the environment
// their program was started with): every program the test started and what
// those programs started in turn (compute processes, detached daemons, a
// forked copy of a program that never reached its exec), whoever their
// parent is now.  The tree's directory is unique, so no other test's
// process carries the mark.  (A fork of the test process itself shows the
// test's own start environment: those are the tracked children.)
std::vector<pid_t> tree_processes(const Tree &t) {
  std::vector<pid_t> found;
  const std::string mark = "TAVO_KEYS=" + t.keys;
  DIR *d = opendir("/proc");
  if (!d) return found;
  while (dirent *e = readdir(d)) {
    char *end = nullptr;
    const long pid = strtol(e->d_name, &end, 10);
    if (pid <= 1 || *end || pid == getpid() || process_ended(static_cast<pid_t>(pid))) continue;
    FILE *f = fopen(("/proc/" + std::string(e->d_name) + "/environ").c_str(), "r");
    if (!f) continue;
    std::string var;
    bool ours = false;
    for (int c; !ours && (c = fgetc(f)) != EOF;) {
      if (c != 0) {
        var.push_back(static_cast<char>(c));
        continue;
      }
      ours = var == mark;
      var.clear();
    }
    fclose(f);
    if (ours) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  return found;
}

// Kills what is left of the tree's processes, until none is left (a dying
// program may still have forked): said on standard error, since a test that
// passed should have stopped what it started in order.
void kill_tree_processes(const Tree &t) {
  if (t.keys.empty()) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::vector<pid_t> left = tree_processes(t);
    if (left.empty()) return;
    for (pid_t pid : left) {
      char name[64] = "?";
      if (FILE *f = fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r")) {
        if (!fgets(name, sizeof name, f)) name[0] = 0;
        fclose(f);
        name[strcspn(name, "\n")] = 0;
      }
      fprintf(stderr, "taltest: killing %s (pid %d) of tree %s, left running\n", name, static_cast<int>(pid),
              t.root.c_str());
      kill(pid, SIGKILL);
    }
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "processes of tree " << t.root << " do not end";
      return;
    }
    // Killed processes end at once; orphans are reaped by their new parent.
    for (int i = 0; i < 100 && !tree_processes(t).empty(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void release(key_t key) {
  std::string path = claim_path(key);
  if (claim_owner(path) == getpid()) unlink(path.c_str());
}

void set_env(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

} // namespace

key_t tree_key(const Tree &t, const std::string &name) {
  std::string path = t.keys + name.substr(0, 20);
  return ftok(path.c_str(), 1);
}

bool tree_add_key(Tree *t, const std::string &name) {
  std::string path = t->keys + name.substr(0, 20);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd == -1) {
      if (errno == EEXIST) return true; // same 20-character prefix, same key file
      ADD_FAILURE() << "cannot create key file " << path << ": " << strerror(errno);
      return false;
    }
    close(fd);
    key_t key = ftok(path.c_str(), 1);
    if (key != -1 && claim(key)) {
      t->keyNames.push_back(name);
      t->claimed.push_back(key);
      return true;
    }
    // Keep the file under another name so the next one gets another inode.
    std::string junk = t->root + "/junk." + std::to_string(attempt) + "." + name.substr(0, 20);
    rename(path.c_str(), junk.c_str());
  }
  ADD_FAILURE() << "no free IPC key for " << name;
  return false;
}

bool tree_create(Tree *t, const std::vector<std::string> &keyNames) {
  const char *tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/taltree-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) {
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    return false;
  }
  t->root = buf.data();
  t->keys = t->root + "/keys/";
  t->config = t->root + "/config/";
  t->log = t->root + "/log/";
  t->sim = t->root + "/sim/";
  for (const std::string *d : {&t->keys, &t->config, &t->log, &t->sim})
    mkdir(d->c_str(), 0755);

  if (!tree_add_key(t, "tal_shmem_unmap")) return false;
  for (const std::string &n : keyNames)
    if (!tree_add_key(t, n)) return false;

  set_env("TAVO_KEYS", t->keys);
  set_env("TAVO_CONFIG", t->config);
  set_env("TAVO_LOG", t->log);
  set_env("TAVO_NLS", build_nls_dir());
  set_env("TAVO_BIN", build_bin_dir());
  set_env("VEZSIM_DIR", t->sim);
  return true;
}

bool set_setup_line(const std::string &path, const std::string &key, const std::string &value) {
  std::ifstream in(path);
  std::string text, line;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
        (line[key.size()] == ' ' || line[key.size()] == '=')) {
      line = key + " = " + value;
      found = true;
    }
    text += line + "\n";
  }
  if (!found) return false;
  std::ofstream(path) << text;
  return true;
}

int tree_ipc_objects(const Tree &t) {
  int n = 0;
  for (key_t key : t.claimed) {
    n += shmget(key, 0, 0) != -1;
    n += semget(key, 0, 0) != -1;
  }
  return n;
}

void tree_destroy(Tree *t) {
  for (pid_t pid : t->children) {
    int st;
    pid_t r;
    while ((r = waitpid(pid, &st, WNOHANG)) == -1 && errno == EINTR) {
    }
    if (pid <= 0 || r != 0) continue; // ended, or reaped already
    kill(pid, SIGKILL);
    while (waitpid(pid, &st, 0) == -1 && errno == EINTR) {
    }
  }
  t->children.clear();
  // What the children started, detached or orphaned by the kill above.
  kill_tree_processes(*t);
  for (key_t key : t->claimed) {
    remove_ipc(key);
    release(key);
  }
  t->claimed.clear();
  t->keyNames.clear();
  if (!t->root.empty()) {
    std::error_code ec;
    fs::remove_all(t->root, ec);
    t->root.clear();
  }
}

pid_t tree_fork(Tree *t, const std::function<int()> &body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int rc = body();
    fflush(nullptr);
    _exit(rc);
  }
  if (pid > 0) t->children.push_back(pid);
  return pid;
}

pid_t tree_spawn(Tree *t, const std::vector<std::string> &argv) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid > 0) t->children.push_back(pid);
  return pid;
}

bool wait_child(pid_t pid, int timeoutMs, int *status) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int delay = 1;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (status) *status = st;
      return true;
    }
    if (r == -1 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (delay < 20) delay *= 2;
  }
}

void TreeTest::SetUp() { ASSERT_TRUE(tree_create(&tree, keyNames())); }

void TreeTest::TearDown() { tree_destroy(&tree); }

} // namespace taltest
