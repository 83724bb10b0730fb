#pragma once
// Removes recording folders on a thread of its own: removing a stacked recording of a few
// hundred full-HD frames held the GUI thread for over a second. Each folder is first renamed to a
// hidden name on the caller's thread, so it is gone as a recording at once and a kill during the
// removal never leaves part of it to be offered as a recording a crash cut off. The owner (the
// recording control, on the GUI thread) calls remove(); the destructor finishes what is queued.

#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace nightcomb {

class FolderRemover {
  public:
    FolderRemover();
    ~FolderRemover();
    FolderRemover(const FolderRemover&) = delete;
    FolderRemover& operator=(const FolderRemover&) = delete;

    // Hides the folder at once and removes it on the thread; a folder that cannot be renamed is
    // removed here, as before.
    void remove(const QString& folder);

    // The hidden name a folder being removed has beside its old one.
    static QString hidden_name_of(const QString& folder);
    // Removes hidden folders a killed program left half removed in parent; any thread.
    static void remove_stale(const QString& parent);

  private:
    void _run();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<QString> _queue;
    bool _stopping = false;
    std::thread _thread;  // last: started once the members it uses exist
};

}  // namespace nightcomb
