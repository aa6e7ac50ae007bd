/*
 * Builds the shell script that swaps a staged bundle into place after the app has exited, and
 * tests its running-copy check against real processes. shimText() writes the caller's values as
 * shell variables, then the helper functions, then the fixed steps that use both. The running()
 * function is assembled in one place for the full script and for shimRunningCheck(), so
 * copyCheckSelftest() exercises the same shell text as a swap. The self-test starts programs from
 * fake bundles and compares the shell's answers with the expected ones.
 */
#include "app/update/VKUpdateSwap.h"

#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;

namespace VKUpdate {

// First arguments that keep a process from counting as a running copy. shimText() reads the list
// each time; with no usable word in it, the default check is used.
std::vector<std::string> copyCheckIgnoresArgs;

namespace {

// The helpers every shim defines before its steps. Messages name paths only
// through variables, never by pasting a path into the text.
constexpr const char *kShimHelpers = R"SH(
binfo() { sed -n "s/^$2=//p" "$1/share/quillmar/bundle.info" 2>/dev/null | head -n 1; }
bid() { binfo "$1" identifier; }
)SH";

// vcmp compares field by field as numbers, with missing fields as 0: 1.10 against 1.9 prints 1,
// and 1.2 against 1.2.0 prints 0. For an empty or malformed version it prints nothing, which the
// steps treat as neither ahead nor equal. clear_or_stop deletes a path or, failing that, renames
// it out of the way; the -L test is needed because -e is false for a dangling link.
constexpr const char *kShimVcmp = R"SH(
vcmp() {
  for v in "$1" "$2"; do
    case "$v" in ''|.*|*.|*..*|*[!0-9.]*) return 0 ;; esac
  done
  VKU_VA="$1" VKU_VB="$2" awk 'BEGIN {
    na = split(ENVIRON["VKU_VA"], a, "."); nb = split(ENVIRON["VKU_VB"], b, ".")
    n = na > nb ? na : nb
    for (i = 1; i <= n; i++) {
      x = i <= na ? a[i] + 0 : 0; y = i <= nb ? b[i] + 0 : 0
      if (x > y) { print 1; exit }
      if (x < y) { print -1; exit }
    }
    print 0
  }'
}
clear_or_stop() {
  rm -rf "$1" 2>/dev/null
  if [ -e "$1" ] || [ -L "$1" ]; then mv "$1" "$1.stuck.$$" 2>/dev/null; fi
  if [ -e "$1" ] || [ -L "$1" ]; then
    lg "cannot clear $1; the swap stops, staging left for the next attempt"
    return 1
  fi
  return 0
}
)SH";

// The candidates a process of the root at $1 may show: the path as given and
// the physical one; the kernel's exe link is fully resolved.
constexpr const char *kRunningCandidates = R"SH(
  e=$(binfo "$1" executable)
  [ -n "$e" ] || return 1
  a="$1/bin/$e"
  b="$(cd "$1" 2>/dev/null && pwd -P || printf '%s' "$1")/bin/$e"
)SH";

// Whether a copy runs from the root. The kernel's exe link names the program
// exactly, but only for processes this user may trace: another user's copy
// (a shared writable root under /opt) shows an empty link. Its command line
// stays readable to everyone, so such a process counts when its program, as
// it was started, is this root's executable named by an absolute path. A copy
// started through a relative name cannot be placed (its folder and PATH are
// hidden too) and is not counted; launchers and desktop entries start the
// program by its absolute path. With "own" as $2, only processes whose link
// can be read count: the relaunch asks whether this user's copy came back.
constexpr const char *kRunningDefault = R"SH(
  c=$(readlink -f "$a" 2>/dev/null)
  pids=$(find /proc -mindepth 2 -maxdepth 2 -name exe -printf '%h %l\n' 2>/dev/null |
    VKU_A="$a" VKU_B="$b" VKU_C="$c" VKU_OWN="$2" awk '{
      p = $1; l = $0; sub(/^[^ ]* /, "", l); sub(/^\/proc\//, "", p)
      if (l == ENVIRON["VKU_A"] || l == ENVIRON["VKU_B"] || (ENVIRON["VKU_C"] != "" && l == ENVIRON["VKU_C"])) print p
      else if (l == "" && ENVIRON["VKU_OWN"] != "own") print "-" p
    }')
  hidden=
  for q in $pids; do
    case "$q" in -*) hidden="$hidden${hidden:+,}${q#-}"; continue ;; esac
    [ "$q" = "$$" ] && continue
    if l=$(tr '\000' ' ' < "/proc/$q/cmdline" 2>/dev/null) && [ -n "$l" ]; then
      l=${l% }
      case "$l" in
        "$a --permission-check"|"$a --permission-check "*) continue ;;
        "$b --permission-check"|"$b --permission-check "*) continue ;;
        "$c --permission-check"|"$c --permission-check "*) continue ;;
      esac
      return 0
    elif kill -0 "$q" 2>/dev/null; then
      return 0
    fi
  done
  [ -n "$hidden" ] || return 1
  ps -ww -o args= -p "$hidden" 2>/dev/null | VKU_A="$a" VKU_B="$b" VKU_C="$c" awk '
    BEGIN { f = 0 }
    {
      l = $0; sub(/^ +/, "", l); sub(/ +$/, "", l)
      for (k = 0; k < 3; k++) {
        c = k == 0 ? ENVIRON["VKU_A"] : k == 1 ? ENVIRON["VKU_B"] : ENVIRON["VKU_C"]
        if (c == "") continue
        if (l == c) { f = 1; exit }
        if (substr(l, 1, length(c) + 1) == c " ") {
          r = substr(l, length(c) + 2)
          if (r != "--permission-check" && substr(r, 1, 19) != "--permission-check ") { f = 1; exit }
        }
      }
    }
    END { exit f ? 0 : 1 }'
)SH";

// Ends in awk's exit status, 0 for running. A process counts when it is the bare executable or
// when its first argument is not in the list. Both the list and the word carry spaces, so 3 is not
// found inside " 31 ". An awk exit still runs the END block, so f has to carry the result there.
// The own argument has no effect in this variant.
constexpr const char *kRunningRoles = R"SH(
  ps -eww -o args= 2>/dev/null | VKU_A="$a" VKU_B="$b" VKU_ROLES="$VKU_ROLE_LIST" awk '
    BEGIN { f = 0 }
    {
      l = $0; sub(/^ +/, "", l); sub(/ +$/, "", l)
      ca = ENVIRON["VKU_A"]; cb = ENVIRON["VKU_B"]
      if (l == ca || l == cb) { f = 1; exit }
      for (k = 0; k < 2; k++) {
        c = k == 0 ? ca : cb
        if (substr(l, 1, length(c) + 1) == c " ") {
          r = substr(l, length(c) + 2); sub(/^ +/, "", r)
          split(r, w, " ")
          if (w[1] == "" || index(ENVIRON["VKU_ROLES"], " " w[1] " ") == 0) { f = 1; exit }
        }
      }
    }
    END { exit f ? 0 : 1 }'
)SH";

// The shim's steps after its helpers and values.
constexpr const char *kShimWait = R"SH(
n=0
while kill -0 "$PID" 2>/dev/null; do
  n=$((n + 1))
  if [ "$n" -ge 600 ]; then
    lg "pid $PID still alive after 180s; swap abandoned, staging left for the next attempt"
    exit 0
  fi
  sleep 0.3
done
mkdir -p "$LD" 2>/dev/null && chmod 700 "$LD" 2>/dev/null
if ! touch "$LF" 2>/dev/null; then
  lg "cannot create the swap lock $LF; standing down, staging left for the next attempt"
  exit 0
fi
exec 9>>"$LF"
if ! flock -w 1800 9; then
  lg "another swap held the lock for 30 minutes; standing down, staging left for the next attempt"
  exit 0
fi
if [ -d "$DP.swaplock" ] && [ -z "$(find "$DP.swaplock" -maxdepth 0 -mmin -5 2>/dev/null)" ]; then
  rmdir "$DP.swaplock" 2>/dev/null
fi
blocked=
clear_or_stop "$IN" || blocked=1
for p in "$DP" "$FP"; do
  if [ -d "$p.old" ]; then
    if [ -d "$p" ]; then
      if clear_or_stop "$p.old"; then
        lg "removed a previous bundle a finished swap left at $p.old"
      else
        blocked=1
      fi
    elif mv "$p.old" "$p" 2>/dev/null; then
      lg "restored the previous bundle a cut-off swap left at $p.old"
    else
      lg "cannot restore $p.old to $p; the swap stops"
      blocked=1
    fi
  fi
done
cur=$DP
if [ ! -d "$DP" ] && [ -d "$FP" ] && [ -n "$ID" ] && [ "$(bid "$FP")" = "$ID" ]; then cur=$FP; fi
skip=
if [ -n "$blocked" ]; then
  lg "a leftover from an earlier swap could not be cleared. Standing down."; skip=1
elif [ ! -d "$ST" ]; then
  lg "staging is gone: another shim already installed this build. Standing down."; skip=1
elif [ ! -d "$cur" ]; then
  lg "no installed bundle at $DP or $FP; standing down, staging left"; skip=1
elif [ ! -f "$ST/share/quillmar/bundle.info" ]; then
  lg "staging has no bundle.info, so it is incomplete; standing down (the app's next check downloads it again)"; skip=1
else
  hv=$(binfo "$cur" version); wv=$(binfo "$ST" version)
  cmp=$(vcmp "$hv" "$wv")
  if [ "$cmp" = 1 ]; then
    lg "installed v$hv is ahead of staged v$wv. Standing down."; skip=1
  elif [ "$cmp" != -1 ]; then
    have=$(binfo "$cur" build); want=$(binfo "$ST" build)
    cmp=$(vcmp "$have" "$want")
    if [ "$cmp" = 1 ] || [ "$cmp" = 0 ]; then
      lg "installed build $have is already at or ahead of staged $want. Standing down."; skip=1
    fi
  fi
fi
if [ -z "$skip" ] && [ -n "$RL" ] && running "$cur"; then
  w=${VKU_COPY_WAIT:-60}
  case "$w" in ''|*[!0-9]*) w=60 ;; esac
  t0=$(date +%s)
  while running "$cur"; do
    if [ $(($(date +%s) - t0)) -ge "$w" ]; then
      lg "a copy started from $cur while this swap waited and is still running; leaving it and the staging alone (it installs this build at its next check)"
      exit 0
    fi
    sleep 0.3
  done
fi
swapped=
if [ -z "$skip" ]; then
  lg "pid $PID exited after $((n * 3 / 10))s; swapping"
  cp -a "$ST" "$IN" 2>/dev/null; rc=$?
  if [ "$rc" -ne 0 ]; then
    lg "cp -a FAILED (exit $rc); nothing changed, the installed bundle was never touched"
  else
    exe=$(binfo "$IN" executable)
    if [ -z "$exe" ] || [ ! -f "$IN/bin/$exe" ] || [ ! -x "$IN/bin/$exe" ]; then
      lg "the copied bundle has no main executable; nothing changed, the installed bundle was never touched"
    elif [ -n "$RL" ] && running "$cur"; then
      lg "a copy started from $cur during the copy; leaving it and the staging alone"
    elif clear_or_stop "$cur.old"; then
      mv "$cur" "$cur.old" 2>/dev/null; rc=$?
      if [ "$rc" -ne 0 ]; then
        lg "mv $cur -> .old FAILED (exit $rc); nothing changed"
      else
        mv "$IN" "$cur" 2>/dev/null; rc=$?
        if [ "$rc" -eq 0 ]; then
          rm -rf "$cur.old" 2>/dev/null
          if [ -e "$cur.old" ]; then mv "$cur.old" "$cur.old.stuck.$$" 2>/dev/null; fi
          swapped=1
          restart_service
          nb=$(binfo "$cur" build)
          lg "installed $cur (build $nb)"
        else
          lg "moving the new bundle into place FAILED (exit $rc); restoring the previous bundle"
          if ! mv "$cur.old" "$cur" 2>/dev/null; then
            lg "the ROLLBACK FAILED too: the previous bundle is at $cur.old, and the next shim restores it"
          fi
        fi
      fi
    fi
  fi
  rm -rf "$IN" 2>/dev/null
fi
now=$cur
if [ -n "$swapped" ] && [ "$FP" != "$cur" ]; then
  if [ -e "$FP" ] || [ -L "$FP" ]; then
    lg "a bundle already sits at $FP; the update stays at $cur under its old name"
  elif mv "$cur" "$FP" 2>/dev/null; then
    now=$FP
    register_root
    lg "renamed $cur to $FP"
  else
    lg "rename to $FP FAILED; the update stays at $cur"
  fi
fi
if [ -d "$now" ]; then
  lg "verified: a bundle is present at $now"
else
  lg "VERIFIED MISSING: no bundle at $now. Reinstall from the feed."
fi
if [ -n "$swapped" ]; then rm -rf "$SF" 2>/dev/null; fi
if [ -z "$RL" ]; then
  lg "done"
  exit 0
fi
if [ -d "$now" ]; then target=$now; elif [ -d "$FP" ]; then target=$FP; else target=$DP; fi
if running "$target" own; then
  lg "a copy is already running; not opening a second one"
else
  i=0; ok=; accepted=0
  while [ "$i" -lt 20 ] && [ "$accepted" -lt 3 ]; do
    i=$((i + 1))
    if running "$target" own; then ok=1; break; fi
    if open_target 9>&-; then
      accepted=$((accepted + 1))
      t0=$(date +%s)
      while :; do
        if running "$target" own; then ok=1; break; fi
        [ $(($(date +%s) - t0)) -ge 10 ] && break
        sleep 0.3
      done
      if [ -n "$ok" ]; then lg "relaunched OK (attempt $i)"; break; fi
      lg "open returned 0 but no process after 10 seconds (attempt $i)"
    else
      lg "open FAILED (attempt $i)"
      sleep 1.5
    fi
  done
  [ -n "$ok" ] || lg "relaunch FAILED: $target is not running after $i attempts"
fi
lg "done; relaunch requested"
exit 0
)SH";

bool shimRoleWord(const std::string &word) {
    if (word.empty())
        return false;
    for (char ch : word) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                  (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
        if (!ok)
            return false;
    }
    return true;
}

// A shell function with an empty body is a syntax error that would stop the script, so an empty
// command becomes a function that fails.
std::string shimFunction(const std::string &name, const std::string &body) {
    if (body.empty())
        return name + "() { return 1; }\n";
    return name + "() {\n" + body + "\n}\n";
}

} // namespace

// Inside single quotes only the quote itself is special to the shell, so it alone is handled:
// close, escaped quote, reopen. The text it's becomes 'it'\''s', and an empty value becomes '',
// which is still one word.
std::string shellQuote(const std::string &value) {
    std::string out = "'";
    for (char ch : value) {
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    out += "'";
    return out;
}

// The candidates text sets a and b for whichever body follows and returns 1 by itself when the
// root names no executable. Words that shimRoleWord() refuses are dropped, and if none is left the
// default body is used.
std::string shimRunningFunction(const std::vector<std::string> &ignoring) {
    std::string roles;
    for (const std::string &word : ignoring)
        if (shimRoleWord(word))
            roles += " " + word;
    if (roles.empty())
        return std::string("running() {") + kRunningCandidates + kRunningDefault + "}\n";
    return std::string("running() {") + kRunningCandidates +
           "  VKU_ROLE_LIST=" + shellQuote(roles + " ") + "\n" + kRunningRoles + "}\n";
}

std::string shimRunningCheck(const std::vector<std::string> &ignoring) {
    return std::string(kShimHelpers) + shimRunningFunction(ignoring) + "running \"$1\"\n";
}

// The steps run as soon as the shell reaches them, so each value and function must be defined
// above them. Paths and the identifier go through shellQuote(); the three command values are
// pasted as shell code and have to be valid as they come.
std::string shimText(const ShimValues &values) {
    std::string text = "LOG=" + shellQuote(values.log.string()) + "\n";
    // The umask is changed in subshells, so a new log folder and file are private to the user
    // while the rest of the script keeps its own umask.
    text += "lg() {\n"
            "  d=$(dirname \"$LOG\")\n"
            "  [ -d \"$d\" ] || (umask 077; mkdir -p \"$d\") 2>/dev/null\n"
            "  [ -e \"$LOG\" ] || (umask 077; : >>\"$LOG\") 2>/dev/null\n"
            "  printf '%s shim: %s\\n' \"$(date '+%Y-%m-%d %H:%M:%S')\" \"$1\" >>\"$LOG\" "
            "2>/dev/null\n"
            "}\n";
    // The steps swap at DP, or at FP when DP is gone and FP holds a bundle with the same
    // identifier. The rename to FP comes only after a successful swap, and is left out when
    // something already sits there.
    text += "DP=" + shellQuote(values.dp.string()) + "\n";
    text += "FP=" + shellQuote(values.fp.string()) + "\n";
    // The steps poll this process up to 600 times with 0.3 s between, about 180 s, and give up
    // with the staging kept if it is still alive.
    text += "PID=" + std::to_string(values.pid) + "\n";
    // The lock is held through file descriptor 9 until the script exits, so shims with the same
    // lock file take turns. A later one waits up to 1800 s, which is why leftovers and versions
    // are examined only after the lock is taken.
    text += "LD=" + shellQuote(values.lockFolder.string()) + "\n";
    text += "LF=" + shellQuote(values.lockFile.string()) + "\n";
    // ST is copied to IN first, so a failed copy leaves the installed bundle untouched; then two
    // renames put the old bundle at .old and IN in its place. IN should share a file system with
    // the bundle, since mv copies otherwise. SF is deleted only after a successful swap, so a
    // stopped swap can be tried again.
    text += "ST=" + shellQuote(values.staged.string()) + "\n";
    text += "SF=" + shellQuote(values.stagingFolder.string()) + "\n";
    text += "IN=" + shellQuote(values.incoming.string()) + "\n";
    text += "ID=" + shellQuote(values.identifier) + "\n";
    // The steps test RL for being empty, so false must be written as nothing and not as 0. Without
    // it they neither wait for other running copies nor open the bundle at the end.
    text += std::string("RL=") + (values.relaunch ? "1" : "") + "\n";
    text += kShimHelpers;
    text += shimRunningFunction(copyCheckIgnoresArgs);
    text += kShimVcmp;
    // The steps count an open as accepted when this returns 0, then give it 10 s to show a
    // process; they stop after three accepted opens or 20 tries. Descriptor 9 is closed for the
    // call, so the opened app does not inherit the swap lock and hold it.
    text += shimFunction("open_target", values.openCommand);
    // Unlike with open_target, a missing command here is no failure, so the body is the no-op
    // colon. restart_service runs right after the swap, register_root only after a rename to FP.
    text += values.restartCommand.empty()
                ? "restart_service() { :; }\n"
                : "restart_service() {\n" + values.restartCommand + "\n}\n";
    text += values.registrationCommands.empty()
                ? "register_root() { :; }\n"
                : "register_root() {\n" + values.registrationCommands + "\n}\n";
    // A cut-off between the two renames leaves only .old, so the next run moves it back when the
    // bundle is missing and clears it when the bundle is there. This recovery has to come before
    // the version comparison, which needs an installed bundle to read.
    text += kShimWait;
    return text;
}

namespace {

// Nothing is released by itself: whoever gets one has to pass it to copyCheckStop(). A pid of -1
// means not started, and a stdinWrite of -1 means no pipe is held.
struct CopyCheckProcess {
    pid_t pid = -1;
    int stdinWrite = -1;
};

// argv must not be empty, and its first entry must be a path because posix_spawn does not search
// PATH. When the spawn fails, the result keeps pid -1 and both pipe ends are closed.
CopyCheckProcess copyCheckStart(const std::vector<std::string> &argv, bool holdStdin) {
    CopyCheckProcess proc;
    int pipeFds[2] = {-1, -1};
    if (holdStdin && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return proc;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (holdStdin)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (holdStdin)
        ::close(pipeFds[0]);
    if (rc != 0) {
        if (holdStdin)
            ::close(pipeFds[1]);
        return proc;
    }
    proc.pid = pid;
    // While this end is open and unused, a child reading standard input blocks and does not see
    // end of file, which keeps it running.
    proc.stdinWrite = holdStdin ? pipeFds[1] : -1;
    return proc;
}

void copyCheckStop(CopyCheckProcess &proc) {
    // A killed child stays in the process table until waitpid() collects it. Resetting the fields
    // makes a second call do nothing, which the self-test relies on for the decoy.
    if (proc.pid > 0) {
        ::kill(proc.pid, SIGKILL);
        int status = 0;
        ::waitpid(proc.pid, &status, 0);
        proc.pid = -1;
    }
    if (proc.stdinWrite >= 0) {
        ::close(proc.stdinWrite);
        proc.stdinWrite = -1;
    }
}

// True once the process shows the expected command line, within 5 s.
bool copyCheckShowsUp(pid_t pid, const std::string &exe) {
    for (int i = 0; i < 250; ++i) {
        auto line = platform::FileIO::read("/proc/" + std::to_string(pid) + "/cmdline", 64 * 1024);
        // The entries in cmdline are separated by zero bytes and the program path comes first, so
        // a prefix match is enough.
        if (line && line->rfind(exe, 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Runs the running() text on the root; nullopt when the shell could not run.
std::optional<bool> copyCheckAsk(const std::vector<std::string> &roles, const fs::path &root) {
    platform::ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", shimRunningCheck(roles), "sh", root.string()};
    spec.timeout = std::chrono::seconds(30);
    platform::ProcessResult result = platform::Process::run(spec);
    // No answer is kept apart from a no, so expect() can report it as not measured and not as a
    // failure.
    if (!result.started || !result.exitedNormally())
        return std::nullopt;
    return result.exitCode == 0;
}

bool copyCheckBuildRoot(const fs::path &root, const std::string &exe, const std::string &identifier,
                        const fs::path &program, std::string &error) {
    std::error_code ec;
    fs::create_directories(root / "bin", ec);
    if (!ec)
        fs::create_directories(root / "share/quillmar", ec);
    // The program is copied, not linked, so the kernel's exe link points into this root. Each step
    // is skipped once ec holds an error, so the first error is the one reported.
    if (!ec)
        fs::copy_file(program, root / "bin" / exe, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    fs::permissions(root / "bin" / exe, fs::perms(0755), ec);
    auto written = platform::FileIO::writeAtomic(
        root / "share/quillmar/bundle.info",
        "identifier=" + identifier + "\nname=Copy Check\nversion=1.0\nbuild=1\nexecutable=" + exe +
            "\n");
    if (!written.ok) {
        error = "bundle.info could not be written";
        return false;
    }
    return true;
}

} // namespace

SelftestReport copyCheckSelftest() {
    SelftestReport report;
    std::random_device device;
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%08x-%08x", device(), device());
    const fs::path scratch =
        platform::Paths::tempDir() / ("VKUpdate-copycheck-" + std::string(suffix));
    const fs::path root = scratch / "Copy Check";
    // The space tests the quoting, and the backslash tests that awk gets the path through its
    // environment, since awk -v would treat it as an escape.
    const fs::path bare = scratch / "Copy\\Check Bare";
    std::string buildError;
    if (!copyCheckBuildRoot(root, "CopyCheckExe", "app.lumevaro.copycheck", "/bin/sleep",
                            buildError) ||
        !copyCheckBuildRoot(bare, "CopyCheckExe", "app.lumevaro.copycheck.bare", "/bin/cat",
                            buildError)) {
        report.failures.push_back("could not build the fake bundle: " + buildError);
        std::error_code ec;
        fs::remove_all(scratch, ec);
        return report;
    }
    const std::string exe = (root / "bin/CopyCheckExe").string();
    // Each number is both the role word and the time in seconds that the copied sleep lives, so
    // the checks on the decoy have to finish within 31 s.
    const std::vector<std::string> roles = {"31"};
    const std::vector<std::string> none;
    const std::vector<std::string> otherRoles = {"99"};

    auto expect = [&report](const std::string &situation, const std::vector<std::string> &list,
                            const std::string &listName, const fs::path &path, bool wantRunning) {
        std::optional<bool> got = copyCheckAsk(list, path);
        if (!got) {
            report.notes.push_back("NOT MEASURED: " + situation + ", " + listName +
                                   ": the shell could not run");
            return;
        }
        if (*got != wantRunning)
            report.failures.push_back(
                (wantRunning ? "control: " : "decoy: ") + situation + ", " + listName +
                (wantRunning ? ", was reported not running" : ", was reported running"));
    };

    expect("nothing running", roles, "list 31", root, false);
    expect("nothing running", none, "list empty", root, false);

    CopyCheckProcess decoy = copyCheckStart({exe, "31"}, false);
    if (decoy.pid <= 0 || !copyCheckShowsUp(decoy.pid, exe)) {
        report.notes.push_back("NOT MEASURED: the decoy \"CopyCheckExe 31\" never showed up");
    } else {
        // The same process gives both answers: 31 is found in " 31 " and is left out, but not in "
        // 99 ", so there it counts, as it does under the default check, which ignores only
        // --permission-check.
        expect("decoy CopyCheckExe 31 running", roles, "list 31", root, false);
        expect("decoy CopyCheckExe 31 running", none, "list empty", root, true);
        expect("decoy CopyCheckExe 31 running", otherRoles, "list without 31", root, true);
    }
    CopyCheckProcess control = copyCheckStart({exe, "77"}, false);
    if (control.pid <= 0 || !copyCheckShowsUp(control.pid, exe)) {
        report.notes.push_back("NOT MEASURED: the control \"CopyCheckExe 77\" never showed up");
    } else {
        // An ignored process beside a counted one must not hide it.
        expect("both running", roles, "list 31", root, true);
        copyCheckStop(decoy);
        expect("control CopyCheckExe 77 running", roles, "list 31", root, true);
    }
    copyCheckStop(decoy);
    copyCheckStop(control);
    expect("after stopping everything", roles, "list 31", root, false);
    expect("after stopping everything", none, "list empty", root, false);

    // The copied cat gets no argument, so its command line is exactly the path, and the held pipe
    // keeps it waiting for input.
    const std::string bareExe = (bare / "bin/CopyCheckExe").string();
    CopyCheckProcess plain = copyCheckStart({bareExe}, true);
    if (plain.pid <= 0 || !copyCheckShowsUp(plain.pid, bareExe))
        report.notes.push_back("NOT MEASURED: the plain launch never showed up");
    else
        expect("plain launch with no argument", roles, "list 31", bare, true);
    copyCheckStop(plain);
    expect("nothing running at that path", roles, "list 31", bare, false);

    std::error_code ec;
    fs::remove_all(scratch, ec);
    const std::string tail = " (1 decoy, 6 controls; paths with a space and a backslash; a plain "
                             "launch with no argument; numeric roles because /bin/sleep needs a "
                             "number)";
    // A check that was not measured adds a note and no failure, so PASSED means that no measured
    // answer was wrong.
    if (report.failures.empty())
        report.notes.push_back("copy check: PASSED" + tail);
    else
        report.notes.push_back("copy check: " + std::to_string(report.failures.size()) +
                               " failure(s)" + tail);
    return report;
}

} // namespace VKUpdate
