#pragma once
// The rows of a scene model whose enabled flag is set, in their order there;
// it follows every row added, moved, removed or changed. QML reads it like
// the scene model: `count` and `row(i)`. UI thread only.

#include "dalk/display/ui/index_map_model.hpp"
#include "dalk/display/ui/rows.hpp"

#include <QSortFilterProxyModel>

namespace dalk::display::ui {

class EnabledScenesView final : public QSortFilterProxyModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY count_changed)
 public:
  explicit EnabledScenesView(QAbstractItemModel* source) {
    notify_count_changes(this);
    setDynamicSortFilter(true);
    setSourceModel(source);
  }

  int count() const { return rowCount(); }
  Q_INVOKABLE QVariant row(int row) const { return row_value(*this, row); }

 Q_SIGNALS:
  void count_changed();

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& parent) const override {
    const QVariant row = sourceModel()->index(source_row, 0, parent).data(kRowRole);
    return row.value<Scene>().enabled;
  }
};

}  // namespace dalk::display::ui
