#pragma once
// A list model over an insertion-ordered map: the row index of an entry is
// its position, every edit is made by key, and each edit tells the views
// exactly which rows changed, were added or were removed (never a reset), so
// repeaters rebuild only those rows. UI thread only.
//
// Rows are value types (Q_GADGET with operator==); QML reads a whole row
// through the role "row", or as `row(i)`, and the number of rows as `count`.

#include "dalk/shared/log.hpp"

#include <QAbstractListModel>
#include <QHash>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace dalk::display::ui {

// The role through which QML reads a whole row.
inline constexpr int kRowRole = Qt::UserRole + 1;

// What QML reads of a row list besides its delegates: `count`, a bindable
// row count, and `row(i)`, the value of row i (undefined outside the rows).
// A model declares both and calls this once to signal `count_changed` after
// every change of its rows' number.
template <typename Model>
void notify_count_changes(Model* model) {
  QObject::connect(model, &QAbstractItemModel::rowsInserted, model, &Model::count_changed);
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, &Model::count_changed);
  QObject::connect(model, &QAbstractItemModel::modelReset, model, &Model::count_changed);
  QObject::connect(model, &QAbstractItemModel::layoutChanged, model, &Model::count_changed);
}
inline QVariant row_value(const QAbstractItemModel& model, int row) {
  return model.data(model.index(row, 0), kRowRole);
}

class IndexMapModelBase : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY count_changed)
 public:
  static constexpr int RowRole = kRowRole;
  explicit IndexMapModelBase(QObject* parent = nullptr) : QAbstractListModel(parent) { notify_count_changes(this); }
  QHash<int, QByteArray> roleNames() const override { return {{RowRole, "row"}}; }

  int count() const { return rowCount(); }
  Q_INVOKABLE QVariant row(int row) const { return row_value(*this, row); }

 Q_SIGNALS:
  void count_changed();
};

template <typename K, typename V>
class IndexMapModel final : public IndexMapModelBase {
 public:
  using Entry = std::pair<K, V>;

  explicit IndexMapModel(std::vector<Entry> entries = {}, QObject* parent = nullptr)
      : IndexMapModelBase(parent), entries_(std::move(entries)) {
    reindex(0);
  }

  std::optional<int> index_of(const K& key) const {
    auto it = index_.constFind(key);
    if (it == index_.cend()) return std::nullopt;
    return *it;
  }

  // Runs `action` on the stored value of `key` (not a copy). Returns its
  // result (or whether the key was found, for a void action).
  template <typename F>
  auto with_value(const K& key, F&& action) const {
    using R = std::invoke_result_t<F, const V&>;
    auto index = index_of(key);
    if constexpr (std::is_void_v<R>) {
      if (!index) return false;
      action(entries_[*index].second);
      return true;
    } else {
      if (!index) return std::optional<R>{};
      return std::optional<R>{action(entries_[*index].second)};
    }
  }

  // Edits the stored value in place; row changed when the key was found.
  template <typename F>
  void update(const K& key, F&& edit) {
    auto index = index_of(key);
    if (!index) return;
    edit(entries_[*index].second);
    notify_changed(*index, *index);
  }

  // A new key is appended (row added); an existing key keeps its place and
  // its value is replaced (row changed). Returns the replaced value.
  std::optional<V> insert(K key, V value) {
    if (auto index = index_of(key)) {
      V old = std::exchange(entries_[*index].second, std::move(value));
      notify_changed(*index, *index);
      return old;
    }
    const int row = row_count();
    beginInsertRows({}, row, row);
    index_.insert(key, row);
    entries_.emplace_back(std::move(key), std::move(value));
    endInsertRows();
    return std::nullopt;
  }

  // A new key goes to `index` (clamped to the row count); an existing key
  // has its value replaced and moves to `index`, and every row between the
  // two positions reports a change.
  std::optional<V> insert_at(int index, K key, V value) {
    if (auto from = index_of(key)) {
      const int to = std::clamp(index, 0, row_count() - 1);
      V old = std::exchange(entries_[*from].second, std::move(value));
      shift(*from, to);
      notify_changed(std::min(*from, to), std::max(*from, to));
      return old;
    }
    const int at = std::clamp(index, 0, row_count());
    beginInsertRows({}, at, at);
    entries_.insert(entries_.begin() + at, Entry(std::move(key), std::move(value)));
    reindex(at);
    endInsertRows();
    return std::nullopt;
  }

  // Moves the row at `from` to `to`; every row between reports a change.
  // Indexes outside the rows change nothing.
  void move_index(int from, int to) {
    if (from < 0 || to < 0 || from >= row_count() || to >= row_count()) return;
    shift(from, to);
    notify_changed(std::min(from, to), std::max(from, to));
  }

  std::optional<V> remove(const K& key) {
    auto index = index_of(key);
    if (!index) return std::nullopt;
    beginRemoveRows({}, *index, *index);
    V old = std::move(entries_[*index].second);
    entries_.erase(entries_.begin() + *index);
    index_.remove(key);
    reindex(*index);
    endRemoveRows();
    return old;
  }

  int row_count() const { return static_cast<int>(entries_.size()); }

  std::optional<V> row_data(int row) const {
    if (row < 0 || row >= row_count()) return std::nullopt;
    return entries_[row].second;
  }

  void set_row_data(int row, V value) {
    if (row < 0 || row >= row_count()) return;
    entries_[row].second = std::move(value);
    notify_changed(row, row);
  }

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : row_count(); }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != RowRole || !index.isValid() || index.row() >= row_count()) return {};
    return QVariant::fromValue(entries_[index.row()].second);
  }

 private:
  // Moves one entry from `from` to `to`, shifting the ones between.
  void shift(int from, int to) {
    if (from < to) {
      std::rotate(entries_.begin() + from, entries_.begin() + from + 1, entries_.begin() + to + 1);
    } else if (to < from) {
      std::rotate(entries_.begin() + to, entries_.begin() + from, entries_.begin() + from + 1);
    }
    reindex(std::min(from, to));
  }

  void reindex(int from) {
    for (int i = from; i < row_count(); ++i) index_.insert(entries_[i].first, i);
  }

  // One notification per row, in ascending order.
  void notify_changed(int first, int last) {
    for (int row = first; row <= last; ++row) {
      const QModelIndex i = this->index(row);
      Q_EMIT dataChanged(i, i, {RowRole});
    }
  }

  std::vector<Entry> entries_;
  QHash<K, int> index_;
};

// The concrete model behind a list-model handle. A handle that holds
// another model, or none (the window's scenes before they are first set),
// gives null: the callers then do nothing.
template <typename K, typename V>
IndexMapModel<K, V>* downcast_index_map_model(QAbstractItemModel* model) {
  auto* concrete = dynamic_cast<IndexMapModel<K, V>*>(model);
  if (concrete == nullptr) {
    dalk::log::debug("dalk_display::display_controller",
                     "List model is not set yet or of another type; change ignored",
                     {dalk::log::str("expected", typeid(IndexMapModel<K, V>).name())});
  }
  return concrete;
}

}  // namespace dalk::display::ui
