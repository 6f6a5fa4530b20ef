"""The fake UCI store shared by the uci command line and ubus's uci object.

Committed configuration lives in UCI text files under a configuration
directory; changes are staged as JSON under $FAKE_OPENWRT_STATE/uci-staged
until a commit writes them back.
"""

import json
import os
import shlex

import fakelib


class UciError(Exception):
    pass


NOT_FOUND = "Entry not found"
INVALID = "Invalid argument"


def config_dir():
    """Where committed UCI files live: FAKE_UCI_CONFIG_DIR, else the state's config/."""
    return os.environ.get("FAKE_UCI_CONFIG_DIR") or fakelib.state_path("config")


def committed(config):
    """The sections of a committed configuration file (staged changes left
    out, as a service reads it); empty when there is no such file."""
    try:
        with open(os.path.join(config_dir(), config), encoding="utf-8") as f:
            return Store(config_dir())._parse(f.read())
    except FileNotFoundError:
        return []


def boolean(value, default=False):
    """A UCI boolean as the platform reads it: "1", "yes", "on", "true" or
    "enabled" is true, "0", "no", "off", "false" or "disabled" false; absent
    (None) or any other text is the option's default."""
    if value in ("1", "yes", "on", "true", "enabled"):
        return True
    if value in ("0", "no", "off", "false", "disabled"):
        return False
    return default


def quote(value):
    return "'" + value.replace("'", "'\\''") + "'"


class Store:
    def __init__(self, config_dir):
        self.config_dir = config_dir
        self.staged_dir = fakelib.state_path("uci-staged")
        self.cache = {}

    def _parse(self, text):
        sections = []
        for raw in text.splitlines():
            tokens = shlex.split(raw, comments=True)
            if not tokens:
                continue
            kind = tokens[0]
            if kind == "config":
                name = tokens[2] if len(tokens) > 2 else None
                sections.append({"type": tokens[1], "name": name, "options": {}})
            elif kind in ("option", "list") and sections and len(tokens) >= 3:
                opts = sections[-1]["options"]
                if kind == "list":
                    opts.setdefault(tokens[1], [])
                    if isinstance(opts[tokens[1]], list):
                        opts[tokens[1]].append(tokens[2])
                else:
                    opts[tokens[1]] = tokens[2]
        self._name_anonymous(sections)
        return sections

    @staticmethod
    def _name_anonymous(sections):
        used = {s["name"] for s in sections if s["name"]}
        for index, section in enumerate(sections):
            if not section["name"]:
                section["anonymous"] = True
                candidate = "cfg%06x" % (0x10000 + index)
                while candidate in used:
                    candidate += "0"
                section["name"] = candidate
                used.add(candidate)

    def load(self, config):
        if config in self.cache:
            return self.cache[config]
        staged = os.path.join(self.staged_dir, config + ".json")
        path = os.path.join(self.config_dir, config)
        if os.path.exists(staged):
            with open(staged, encoding="utf-8") as f:
                sections = json.load(f)
        elif os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                sections = self._parse(f.read())
        else:
            raise UciError(NOT_FOUND)
        self.cache[config] = sections
        return sections

    def stage(self, config):
        os.makedirs(self.staged_dir, exist_ok=True)
        with open(os.path.join(self.staged_dir, config + ".json"), "w", encoding="utf-8") as f:
            json.dump(self.cache[config], f)

    def commit(self, config):
        staged = os.path.join(self.staged_dir, config + ".json")
        if not os.path.exists(staged):
            return
        sections = self.load(config)
        lines = []
        for s in sections:
            head = "config " + s["type"]
            if not s.get("anonymous"):
                head += " " + quote(s["name"])
            lines.append(head)
            for key, value in s["options"].items():
                if isinstance(value, list):
                    lines.extend("\tlist %s %s" % (key, quote(v)) for v in value)
                else:
                    lines.append("\toption %s %s" % (key, quote(value)))
            lines.append("")
        os.makedirs(self.config_dir, exist_ok=True)
        path = os.path.join(self.config_dir, config)
        with open(path + ".uci-tmp", "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        os.replace(path + ".uci-tmp", path)
        os.remove(staged)

    def revert(self, config):
        self.cache.pop(config, None)
        try:
            os.remove(os.path.join(self.staged_dir, config + ".json"))
        except FileNotFoundError:
            pass

    def configs(self):
        names = set()
        for d in (self.config_dir, self.staged_dir):
            if os.path.isdir(d):
                names.update(n[:-5] if n.endswith(".json") else n for n in os.listdir(d)
                             if not n.endswith(".uci-tmp"))
        return sorted(names)
