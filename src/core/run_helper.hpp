// zemora-run (tools/zemora-run): the small program the child-process layer
// starts beside a child when the child's whole tree must be held (the
// keeper of a contained run) or an output stream kept in a capped log (the
// copier). Each is a program of its own, not a copy of the app, because
// each may outlive the app. What the layer and the program agree on.
#pragma once

namespace zem::run_helper {

inline constexpr char kProgramName[] = "zemora-run";

// zemora-run contain kill|keep MARKER -- PROGRAM ARGS...
// MARKER (an environment entry, or empty) goes into the program's
// environment only: the watchdog kills marked processes when the app is
// gone, and the keeper must live on to end what left the marked tree.
inline constexpr char kContainRole[] = "contain";
inline constexpr char kHangupKills[] = "kill";  // the tree ends when the app is gone
inline constexpr char kHangupKeeps[] = "keep";  // the tree may outlive the app
// The keeper's end of the app's control socket: one byte asks for the whole
// tree to be killed now; the socket's end means the app is gone.
inline constexpr int kControlFd = 3;
inline constexpr char kKillNow = 'k';
// Where the keeper reports that the program could not be started, as the
// layer's own forked child does: two ints, the stage and the errno value.
inline constexpr int kErrorFd = 4;
inline constexpr int kStageExec = 6;

// zemora-run log PATH MAX_BYTES: standard input to PATH, rotated at the cap.
inline constexpr char kLogRole[] = "log";

// The copy in the build folder, for programs that do not live beside it.
const char* build_folder_copy();

}  // namespace zem::run_helper
