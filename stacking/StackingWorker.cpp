#include "stacking/StackingWorker.h"
