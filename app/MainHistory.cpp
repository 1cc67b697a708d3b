// SPDX-License-Identifier: MIT
// TMainForm's side of the History window: opening it and feeding it each run.
#include "HistoryFeed.h"
#include "HistoryForm.h"
#include "Main.h"

namespace quillmere {

void TMainForm::StatusDblClick() { ShowHistory(); }

void TMainForm::ShowHistory() {
  if (History == nullptr) History = new THistoryForm(*HistoryFeed, this);
  History->show();
  History->raise();
  History->activateWindow();
}

void TMainForm::FollowHistory() {
  if (TxRx->ItemIndex() == 0) {
    HistoryFeed->Start(false, RefreshTimeMs(), [worker = TxThread] { return worker->Report(); });
  } else {
    HistoryFeed->Start(true, RefreshTimeMs(), [worker = RxThread] { return worker->Report(); });
  }
}

}  // namespace quillmere
