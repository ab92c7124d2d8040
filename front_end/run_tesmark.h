// The program Tesmark from start to end, apart from creating the application.
#pragma once

namespace frontend {

// Shows the window and runs it; when the link server cannot be reached, says why in a message
// box instead. The program's exit status: non-zero when the window could not start.
int RunTesmark();

} // namespace frontend
