#pragma once
// Judges a master dark the user chose (or config.json named) on a thread of its own: the file is
// read with the frames' guard and its median and structure compared with what a dark holds, so a
// picture taken with the telescope open is caught when it is chosen, and the window never waits
// for the decoding. GUI thread for everything but the judging; the destructor waits for the
// checks under way.

#include <QObject>
#include <QString>
#include <map>
#include <thread>

namespace nightcomb {

class DarkChecker : public QObject {
    Q_OBJECT
  public:
    explicit DarkChecker(QObject* parent = nullptr);
    ~DarkChecker() override;

    // Starts judging the file at path; its answer comes as checked() under the number returned
    // (counting from 1), so the caller can tell the answer to its newest question.
    int check(const QString& path);
    // Checks asked for whose answer has not been sent yet.
    int busy() const { return static_cast<int>(_threads.size()); }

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

    int _last = 0;
    std::map<int, std::thread> _threads;
};

}  // namespace nightcomb
