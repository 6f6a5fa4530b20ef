#!/bin/sh
# Renders every set-up step, every update view, the connection views, the
# offline help and the start-up picture into one folder, for review.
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
shot offline_help_popup '[{"method":"set_offline"},{"method":"tap","x":1270,"y":470}]'
shot startup_offline_badge '[{"method":"set_offline"}]'
ls "$out"
