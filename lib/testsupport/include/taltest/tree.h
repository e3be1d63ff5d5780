// Test support: a private runtime tree per test (key files with keys no
// other tree uses, config, log, catalogues, simulator directory), its
// environment, tracked child processes, and a teardown that removes every
// segment, semaphore set and message queue keyed from the tree.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace taltest {

struct Tree {
  std::string root;    // the temporary directory, without trailing slash
  std::string keys;    // TAVO_KEYS, ending with "/"
  std::string config;  // TAVO_CONFIG
  std::string log;     // TAVO_LOG
  std::string sim;     // VEZSIM_DIR
  std::vector<std::string> keyNames;
  std::vector<key_t> claimed;
  std::vector<pid_t> children;
};

// Directories of the build: programs (TAVO_BIN) and catalogues (TAVO_NLS).
const char *build_bin_dir();
const char *build_nls_dir();

// Makes the tree with key files for the names (and "tal_shmem_unmap") and
// sets TAVO_KEYS, TAVO_CONFIG, TAVO_LOG, TAVO_NLS, TAVO_BIN and VEZSIM_DIR
// for this process and its children.  Returns false (with a message) on failure.
bool tree_create(Tree *t, const std::vector<std::string> &keyNames);
// Adds one key file to an existing tree.
bool tree_add_key(Tree *t, const std::string &name);
// The IPC key of a name in this tree (ftok of its key file), or -1.
key_t tree_key(const Tree &t, const std::string &name);
// Kills and reaps the tree's children, removes every IPC object keyed from
// it, releases its keys and deletes the directory.
void tree_destroy(Tree *t);

// Forks a child that runs body and exits with its result; the child is
// killed at teardown if still running.
pid_t tree_fork(Tree *t, const std::function<int()> &body);
// Starts a program (argv[0] is the path) as a tracked child.
pid_t tree_spawn(Tree *t, const std::vector<std::string> &argv);
// Waits at most timeoutMs for a child; true when it ended, *status its wait status.
bool wait_child(pid_t pid, int timeoutMs, int *status);

// Counts IPC objects (segments, semaphore sets) keyed from this tree.
int tree_ipc_objects(const Tree &t);

// Gives key of the setup file at path the value text (as "key = value"),
// in place of the line the file holds for it; false when it holds none.
bool set_setup_line(const std::string &path, const std::string &key, const std::string &value);

// Fixture: a fresh tree per test with the key names that keyNames() gives.
class TreeTest : public ::testing::Test {
protected:
  virtual std::vector<std::string> keyNames() { return {}; }
  void SetUp() override;
  void TearDown() override;
  pid_t fork_child(const std::function<int()> &body) { return tree_fork(&tree, body); }
  Tree tree;
};

} // namespace taltest
