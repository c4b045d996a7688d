#pragma once
// The one way a window runs database work that another program's lock can
// hold up (a save, a removal, a load, a script): off the windows' thread,
// with the progress dialog for its progress and for a wait on that program.
#include <functional>
#include <string>

class TXProgressIndicator;

// Runs `work` through RunDatabaseWork (database_work.h): on the windows'
// thread, on a thread of its own while the windows paint and user input is
// dropped. The progress dialog shows the task `task` from the first report
// of `work` or from the moment one of its statements waits for another
// program's lock ("Waiting for another program to release the database...
// (N s)"), until it ends; quick work shows nothing. Throws what `work`
// threw. The calling thread uses nothing of what `work` uses meanwhile: the
// objects `work` changes are the window's own, and lists the other windows
// show are changed by the caller once it has returned.
void RunWindowDatabaseWork(const std::wstring& task, const std::function<void(TXProgressIndicator* progress)>& work);

// The same for work that reports to the caller's own indicator `progress`
// (a task the caller has started already).
void RunWindowDatabaseWork(TXProgressIndicator* progress,
                           const std::function<void(TXProgressIndicator* progress)>& work);
