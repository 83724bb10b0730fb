#pragma once
// The pages' requests that need the window's outside world: the file and folder boxes, the
// capture thread (once it exists), the latest frame and the status bar; and the pages' choices
// gathered for the recording control. The window connects the pages' signals here; the folders
// chosen are the window's own fields.

#include "ui/WindowHooks.h"

#include <QObject>
#include <QSize>
#include <QString>

namespace nightcomb {

class MainWindow;

class PageRequests : public QObject {
    Q_OBJECT
  public:
    // Both must outlive this object, which the window owns.
    PageRequests(MainWindow* window, const WindowHooks* hooks);

    // The stacking and export page choices as they stand now, with the masters the Start
    // check read.
    StackChoices stack_choices() const;
    // The camera as the no-camera message names it: its name and device file.
    QString device_description(int camera_index) const;

  public slots:
    void camera_changed();
    void resolution_changed(QSize size);
    void auto_white_balance();
    void browse_output_dir();
    void browse_temp_dir();
    // A master dark (dark) or flat from the file box into its field; a dark is checked.
    void browse_master(bool dark);

  private:
    MainWindow& _w;
    const WindowHooks& _hooks;
};

}  // namespace nightcomb
