import QtQuick
import Dalk.Display

// The workers card's total line, under its title.
PoolWorkerRow {
    objectName: "PoolWorkersTotalRow"
    icon: "pictures/worker_total_icon.svg"
}
