#pragma once
// Judges a master dark the user chose (or config.json named) on a thread of its own: the file is
// read with the frames' guard and its median and structure compared with what a dark holds, so a
// picture taken with the telescope open is caught when it is chosen, and the window never waits
// for the decoding. One thread takes the checks in the order asked; GUI thread for everything but
// the judging; the destructor waits for the check under way and drops those not begun.

#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace nightcomb {

class DarkChecker : public QObject {
    Q_OBJECT
  public:
    explicit DarkChecker(QObject* parent = nullptr);
    ~DarkChecker() override;

    // Starts judging the file at path; its answer comes as checked() under the number returned
    // (counting from 1), so the caller can tell the answer to its newest question.
    // Virtual for the controller's tests' stand-ins.
    virtual int check(const QString& path);
    // Checks asked for whose answer has not been sent yet.
    int busy() const { return _unanswered; }

  signals:
    // On this object's thread, once per check. problem: why the file cannot serve as a dark
    // (unreadable, no median); otherwise whether it looks dark, its median and full scale as
    // whole numbers (of 255 or 65535).
    void checked(int number, const QString& path, const QString& problem, bool looks_dark,
                 int median, int white);
    // From a checking thread to this object; not for others.
    void _done(int number, const QString& path, const QString& problem, bool looks_dark, int median,
               int white);

  private:
    void _on_done(int number, const QString& path, const QString& problem, bool looks_dark,
                  int median, int white);

    void _run();

    int _last = 0;
    int _unanswered = 0;  // GUI thread only
    std::mutex _mutex;
    std::condition_variable _wake;
    // Guarded by _mutex.
    std::deque<std::pair<int, QString>> _asked;
    bool _finish = false;
    std::thread _thread;
};

}  // namespace nightcomb
