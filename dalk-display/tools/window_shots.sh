#!/bin/sh
# Renders every set-up step, every update view, the connection views, the
# offline help, the start-up picture, the open control panel, the alarm
# screen and a scene preview into one folder, for review.
#   tools/window_shots.sh BUILD_DIR/dalk-display/dalk-display-render OUT_DIR
set -eu
render=$1
out=$2
mkdir -p "$out"
steps=$(mktemp)
trap 'rm -f "$steps"' EXIT
shot() {
  printf '%s' "$2" > "$steps"
  "$render" --out "$out/$1.png" --script "$steps"
}
for state in join_wifi connecting connected connection_problem ready restarting access_info; do
  shot "setup_$state" '[{"method":"set_wifi_ssid","ssid":"Orvane-Tavlo-3F2A"},
    {"method":"set_device_address","address":"192.168.1.100"},{"method":"set_setup_state","state":"'$state'"}]'
done
for state in downloading installing finished failed; do
  shot "upgrade_$state" '[{"method":"set_download_progress","downloaded":41.3,"total":96.8},
    {"method":"set_upgrade_state","state":"'$state'"}]'
done
for state in access_info connecting connection_problem; do
  shot "connection_$state" '[{"method":"set_wifi_ssid","ssid":"Home Network"},
    {"method":"set_device_address","address":"192.168.1.100"},{"method":"set_connection_state","state":"'$state'"}]'
done
panel='{"method":"set_device_address","address":"192.168.1.100"},{"method":"set_sound_volume","percent":60},
  {"method":"set_brightness","percent":80},{"method":"set_night_mode_status","active":false,"until_text":"Until 07:00"}'
swipe_up='{"method":"drag","x":640,"y":470,"dy":-300,"release":true}'
shot panel_open_wifi_connected '['"$panel"',{"method":"set_wifi_ssid","ssid":"Home Network"},
  {"method":"set_wifi_signal","level":3},'"$swipe_up"']'
shot panel_open_wifi_weak '['"$panel"',{"method":"set_wifi_ssid","ssid":"Home Network"},
  {"method":"set_wifi_signal","level":1},'"$swipe_up"']'
shot panel_open_no_wifi '['"$panel"',{"method":"set_wifi_signal","level":0},'"$swipe_up"']'
shot panel_open_night_mode_on '['"$panel"',{"method":"set_wifi_ssid","ssid":"Home Network"},
  {"method":"set_wifi_signal","level":2},{"method":"set_night_mode_status","active":true,"until_text":"Until 07:00"},
  '"$swipe_up"']'
shot panel_swipe_in_progress '['"$panel"',{"method":"set_wifi_ssid","ssid":"Home Network"},
  {"method":"set_wifi_signal","level":3},{"method":"drag","x":640,"y":470,"dy":-200}]'
alarm='{"method":"set_current_time","time":"2025-03-05T07:30:00"},{"method":"set_alarm_screen_visible"}'
shot alarm_with_snooze '['"$alarm"',{"method":"set_ringing_alarm","label":"Wake up","snooze_available":true}]'
shot alarm_without_snooze '['"$alarm"',{"method":"set_ringing_alarm","label":"Wake up","snooze_available":false}]'
shot alarm_12h '[{"method":"set_current_time","time":"2025-03-05T00:05:00","is_24_hour":false},
  {"method":"set_alarm_screen_visible"},{"method":"set_ringing_alarm","label":"Medication","snooze_available":true}]'
shot preview_scene '[{"method":"set_ready"},{"method":"set_scenes","scenes":[{"id":"s1","widgets":[]},
  {"id":"s2","widgets":[{"id":"c","kind":"clock","size":"full","clock_style":"digital"}]}]},
  {"method":"update_clock_widget","scene":"s2","widget":"c","time":"2025-03-05T19:05:09"},
  {"method":"set_preview_scene","scene":"s2"}]'
shot offline_help_popup '[{"method":"set_offline"},{"method":"tap","x":1270,"y":470}]'
shot startup_offline_badge '[{"method":"set_offline"}]'
ls "$out"
