#pragma once
// Placeholder: the stacking job lands with the stacking engine.
#include <QThread>
namespace nightcomb {
class StackingWorker : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;
};
}  // namespace nightcomb
