#pragma once
// The names under which the display controller keeps a widget row's
// pictures in the PictureStore; QML views use the same texts in
// `WidgetPicture { name: ... }`.

#include <QLatin1String>

namespace dalk::display::ui::picture_name {

// Clock hands, per analog face.
inline constexpr QLatin1String kHourHandRound{"hour_hand_round"};
inline constexpr QLatin1String kMinuteHandRound{"minute_hand_round"};
inline constexpr QLatin1String kSecondHandRound{"second_hand_round"};
inline constexpr QLatin1String kHourHandRect{"hour_hand_rect"};
inline constexpr QLatin1String kMinuteHandRect{"minute_hand_rect"};
inline constexpr QLatin1String kSecondHandRect{"second_hand_rect"};

// Ticker price chart.
inline constexpr QLatin1String kTickerChart{"chart"};

// The fetched picture, one name per remote kind: a write for one kind
// never touches the other's picture.
inline constexpr QLatin1String kRemoteImage{"remote_image"};
inline constexpr QLatin1String kRemoteWidgetImage{"remote_widget_image"};

// Blockchain data charts.
inline constexpr QLatin1String kPriceChart{"price_chart"};
inline constexpr QLatin1String kDifficultyChart{"difficulty_chart"};
inline constexpr QLatin1String kHashrateChart{"hashrate_chart"};

// Pool charts, per style and size.
inline constexpr QLatin1String kHashrateChartBigFull{"hashrate_chart_big_full"};
inline constexpr QLatin1String kWorkersChartBigFull{"workers_chart_big_full"};
inline constexpr QLatin1String kHashrateChartBigLarge{"hashrate_chart_big_large"};
inline constexpr QLatin1String kWorkersChartBigLarge{"workers_chart_big_large"};
inline constexpr QLatin1String kHashrateChartBigMedium{"hashrate_chart_big_medium"};
inline constexpr QLatin1String kWorkersChartBigMedium{"workers_chart_big_medium"};
inline constexpr QLatin1String kHashrateChartBigSmall{"hashrate_chart_big_small"};
inline constexpr QLatin1String kHashrateChartOverviewFull{"hashrate_chart_overview_full"};
inline constexpr QLatin1String kWorkersChartOverviewFull{"workers_chart_overview_full"};
inline constexpr QLatin1String kHashrateChartOverviewLarge{"hashrate_chart_overview_large"};

}  // namespace dalk::display::ui::picture_name
