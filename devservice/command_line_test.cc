// Runs the zelvanor-dev-service program itself: its ready line, its password
// setting from the environment, a clean stop on SIGTERM and SIGINT, and its
// refusal of a bad command line.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, copied into the child's environment below.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A child process with its standard output and error on pipes.
class Child {
 public:
  // Both pipes are close-on-exec. dup2 gives the child its own copies as fds 1 and 2, so no other
  // pipe ends reach the child.
  Child(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // argv points into `args`, which outlives the spawn; argv[0] is the executable path.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(HUB_DEVSERVICE_EXE));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    // Any inherited ZELVANOR_DEV_PASSWORD is removed, so only `extra_env`, placed first, can set
    // the password.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("ZELVANOR_DEV_PASSWORD=", 0) != 0) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, HUB_DEVSERVICE_EXE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends, so reads reach end-of-file once the child has exited.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    // Checked only after the pipes are closed and stored.
    if (rc != 0) throw std::runtime_error("cannot start " + std::string(HUB_DEVSERVICE_EXE));
  }
  ~Child() {
    // A child already reaped by wait() has pid_ -1 and is not killed again.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // The first line of standard output, or "" when none comes in time.
  std::string first_line(int timeout_ms) {
    std::string line;
    char c;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      // The timeout applies to each byte separately. A timeout or end-of-file returns whatever
      // part of the line has been read.
      if (poll(&p, 1, timeout_ms) <= 0 || read(out_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  // Blocks until the child closes its standard error, so call it only after the child has exited
  // or while reporting a failure.
  std::string rest_of_stderr() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(err_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }

  int signal_and_wait(int sig) {
    kill(pid_, sig);
    return wait();
  }

  // Returns the raw status for the WIFEXITED and WEXITSTATUS macros, and marks the child as
  // reaped.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "devservice-cli-XXXXXX").string();
    // mkdtemp replaces the XXXXXX and creates a fresh folder for each test.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    state_dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(state_dir_); }
  fs::path state_dir_;
};

TEST_F(CommandLine, PrintsReadyServesAndStopsCleanlyOnEitherSignal) {
  // Both runs share one state folder, so the second run starts with the state the first one left
  // behind.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    // Port 0 lets the service choose free ports; the ready line then reports the actual ones.
    Child child({"--state-dir", state_dir_.string(), "--api-port", "0", "--files-port", "0", "--quiet"},
                {"ZELVANOR_DEV_PASSWORD=from the environment"});
    // A long wait, because a first start may have to generate keys before it prints anything.
    std::string line = child.first_line(120000);
    std::smatch m;
    // m[1] captures the API port and m[2] the files port.
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(ready api=http://127\.0\.0\.1:(\d+) files=https://127\.0\.0\.1:(\d+))")))
        << line << child.rest_of_stderr();
    EXPECT_TRUE(fs::exists(state_dir_ / "manifest-public-key.pem"));
    EXPECT_TRUE(fs::exists(state_dir_ / "ca-cert.pem"));

    httplib::Client api("127.0.0.1", std::stoi(m[1]));
    auto login = api.Post("/auth/login", R"({"email":"producer@zelvanor.test","password":"from the environment"})",
                          "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200) << login->body;
    httplib::SSLClient files("127.0.0.1", std::stoi(m[2]));
    // Verification trusts only the CA that the service wrote to its state folder, so the files
    // server's certificate must chain to it and cover 127.0.0.1.
    files.set_ca_cert_path((state_dir_ / "ca-cert.pem").c_str());
    files.enable_server_certificate_verification(true);
    auto manifest = nlohmann::json::parse(api.Get("/releases/manifest")->body);
    std::string url = manifest["releases"][0]["url"];
    // Only the path from the published url is sent to the files server.
    auto installer = files.Get(url.substr(url.find("/installers/")).c_str());
    ASSERT_TRUE(installer);
    EXPECT_EQ(installer->status, 200);

    int status = child.signal_and_wait(sig);
    // A clean stop means a normal exit with status 0, not death by the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(CommandLine, RefusesABadCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  // Usage errors are expected to exit with 2, and a missing data file with 1.
  const std::vector<Case> cases = {
      {{}, 2, "--state-dir is required"},
      {{"--state-dir", state_dir_.string(), "--api-port", "http"}, 2, "--api-port must be a number from 0 to 65535"},
      {{"--state-dir", state_dir_.string(), "--files-port", "70000"}, 2, "--files-port must be a number from 0 to 65535"},
      {{"--state-dir", state_dir_.string(), "--verbose"}, 2, "unknown argument '--verbose'"},
      {{"--state-dir", state_dir_.string(), "--data-dir", "/nonexistent", "--api-port", "0"}, 1,
       "accounts file /nonexistent/accounts.json does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Child child(c.args, {});
    // No ready line should appear before the process exits.
    EXPECT_EQ(child.first_line(120000), "");
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    EXPECT_NE(child.rest_of_stderr().find(c.message), std::string::npos);
  }
}

TEST_F(CommandLine, ABusyPortIsReported) {
  httplib::Server blocker;
  // Keeps the port bound for the whole test, so the service cannot listen on it.
  int port = blocker.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  Child child({"--state-dir", state_dir_.string(), "--api-port", std::to_string(port), "--quiet"}, {});
  EXPECT_EQ(child.first_line(120000), "");
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(child.rest_of_stderr().find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

}  // namespace
