# Fake of the maker's factory-default library: the captive portal is the
# flag file $FAKE_OPENWRT_STATE/flags/captive_portal.

_kelo_fd_state="${FAKE_OPENWRT_STATE:-/var/lib/fake-openwrt}"

disable_captive_portal() {
	mkdir -p "$_kelo_fd_state/flags"
	printf '["disable_captive_portal"]\n' >>"$_kelo_fd_state/calls.jsonl"
	if [ -f "$_kelo_fd_state/exit/disable_captive_portal" ]; then
		_kelo_fd_code=$(head -n 1 "$_kelo_fd_state/exit/disable_captive_portal")
		tail -n +2 "$_kelo_fd_state/exit/disable_captive_portal" >&2
		[ "${_kelo_fd_code:-0}" = 0 ] || return "$_kelo_fd_code"
	fi
	rm -f "$_kelo_fd_state/flags/captive_portal"
}
