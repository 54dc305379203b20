#!/usr/bin/python3
"""The server's page in a real browser (Debian's headless Chromium through
chromedriver) against sentrova-server and wdsim devices on loopback: the
fleet's rows and states, a reset on a device seen live, what a viewer is
offered and refused, a maintenance started and ended from the page and read
on the device, no sideways scrolling on a phone's width.

Usage: web_page.py SERVER WDSIM CLI [--screenshots DIR] [--bench N ...]
"""
import argparse
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

PERIOD = 1


def fail(text):
    raise SystemExit("FAIL: " + text)


def wait_until(what, seconds, check, step=0.1):
    """check() until it is truthy, at most `seconds`; its last value."""
    end = time.monotonic() + seconds
    while True:
        try:
            value = check()
        except WebDriverException:
            value = None
        if value:
            return value
        if time.monotonic() > end:
            fail("%s (waited %.0f s)" % (what, seconds))
        time.sleep(step)


class Site:
    """wdsim processes, a settings file, users of each role and the server."""

    def __init__(self, args, work, groups, period=1):
        self.args, self.work, self.procs = args, work, []
        self.watchdogs = []  # (name, port)
        for group, (count, extra) in groups.items():
            out = open(os.path.join(work, group + ".port"), "w+")
            p = subprocess.Popen([args.wdsim, "--port", "0", "--devices", str(count)] + extra,
                                 stdout=out, stderr=subprocess.DEVNULL)
            self.procs.append(p)
            ports = wait_until("wdsim %s prints its ports" % group, 10,
                               lambda: self._ports(out.name, count))
            for i, port in enumerate(ports):
                self.watchdogs.append(("%s %d" % (group, i + 1), port))
        lines = ["[Watchdogs]", "Count=%d" % len(self.watchdogs)]
        for i, (name, port) in enumerate(self.watchdogs):
            lines += ["[Watchdog%d]" % i, "Name=" + name, "Address=127.0.0.1", "Port=%d" % port]
        settings = os.path.join(work, "settings.ini")
        open(settings, "w").write("\n".join(lines) + "\n")
        self.passwords = {"viewer": "viewer-pw", "operator": "operator-pw", "admin": "admin-pw"}
        users, roles = [], []
        for user, password in self.passwords.items():
            line = subprocess.run(["htpasswd", "-nbBC", "5", user, password], check=True,
                                  capture_output=True, text=True).stdout.strip()
            users.append("  %s: %s" % (user, line.split(":", 1)[1]))
            roles.append("  %s: %s" % (user, user))
        open(os.path.join(work, "web.yml"), "w").write(
            "basic_auth_users:\n" + "\n".join(users) + "\nroles:\n" + "\n".join(roles) + "\n")
        open(os.path.join(work, "server.yml"), "w").write(
            "settings: settings.ini\nstate_dir: state\nlisten: 127.0.0.1:0\nperiod: %d\ntimeout: 0.5\n"
            "web_config: web.yml\n" % period)
        out = open(os.path.join(work, "server.out"), "w+")
        self.log = open(os.path.join(work, "server.log"), "w+")
        self.server = subprocess.Popen([args.server, "--config", os.path.join(work, "server.yml")],
                                       stdout=out, stderr=self.log)
        self.procs.append(self.server)
        line = wait_until("the server listens", 15, lambda: self._listening(out.name))
        self.url = "http://" + line

    @staticmethod
    def _ports(path, count):
        ports = [int(l.split()[1]) for l in open(path) if l.startswith("port ")]
        return ports if len(ports) >= count else None

    def _listening(self, path):
        if self.server.poll() is not None:
            self.log.seek(0)
            fail("the server ended: " + self.log.read())
        for l in open(path):
            if l.startswith("listening on "):
                return l.split()[2]
        return None

    def port(self, name):
        return dict(self.watchdogs)[name]

    def cli(self, *words):
        return subprocess.run([self.args.cli] + list(words), capture_output=True, text=True, timeout=20)

    def stop_resets(self, name):
        r = self.cli("status", "127.0.0.1:%d" % self.port(name), "--json")
        return json.loads(r.stdout)["stop_resets"] if r.returncode == 0 else None

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def browser(work):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for a in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--window-size=1280,900",
              "--user-data-dir=" + os.path.join(work, "chromium")]:
        options.add_argument(a)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run its sandbox as root
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(options=options, service=service)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(20)
    driver.execute_cdp_cmd("Network.enable", {})
    return driver


def sign_in(driver, site, user):
    token = base64.b64encode(("%s:%s" % (user, site.passwords[user])).encode()).decode()
    driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": "Basic " + token}})
    driver.get(site.url + "/")
    wait_until("the page of %s is ready" % user, 15,
               lambda: driver.execute_script("return document.body.dataset.ready === '1'"))


def rows(driver):
    return driver.execute_script("""
        return Array.from(document.querySelectorAll('#fleet-body tr.row'), tr => ({
          state: tr.cells[0].dataset.state, text: tr.cells[0].textContent, name: tr.cells[1].textContent,
          address: tr.cells[2].textContent, resets: tr.cells[3].textContent}));""")


def by_name(driver):
    return {r["name"]: r for r in rows(driver)}


def click_button(driver, css, text):
    """Clicks the button under `css` that reads `text`; whether there was one.
    Found and clicked in one step: the page redraws its tables (the fleet as it
    changes, the maintenances each time their tab is shown), which leaves an
    element found a moment before stale."""
    return driver.execute_script("""
        const b = Array.from(document.querySelectorAll(arguments[0] + ' button'))
                       .find(x => x.textContent === arguments[1]);
        if (b) b.click();
        return !!b;""", css, text)


def open_detail(driver, name):
    if not click_button(driver, "#fleet-body td.name", name):
        fail("no row of " + name)
    wait_until("the detail panel of " + name, 5,
               lambda: driver.find_element(By.ID, "detail-title").text == name)


def tab(driver, name):
    driver.find_element(By.ID, "tab-" + name).click()


def forged(driver, path, body):
    return driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(location.origin + arguments[0], {method: 'POST', headers: {'Content-Type': 'application/json'},
              body: JSON.stringify(arguments[1])}).then(r => done(r.status), e => done(String(e)));""", path, body)


def no_sideways_scroll(driver):
    return driver.execute_script(
        "return [document.documentElement.scrollWidth, window.innerWidth]")


def check(args, work):
    site = Site(args, work, {"Rack": (3, []), "Quiet": (1, ["--fault", "refuse"]),
                             "Held": (1, ["--stop-resets", "1"])})
    driver = browser(work)
    try:
        expected = {"Rack 1": "OK", "Rack 2": "OK", "Rack 3": "OK", "Quiet 1": "Unreachable", "Held 1": "Resets off"}
        sign_in(driver, site, "admin")
        wait_until("the fleet shows 5 rows with their states", 15,
                   lambda: {n: r["state"] for n, r in by_name(driver).items()} == expected)
        summary = driver.find_element(By.ID, "summary").text
        for part in ["5 watchdogs", "OK 3", "Unreachable 1", "Resets off 1"]:
            if part not in summary:
                fail("the summary line %r lacks %r" % (summary, part))
        print("ok: the fleet shows the 5 watchdogs with their states; summary: " + summary)

        # Sorting by a column: the header says so.
        driver.find_element(By.CSS_SELECTOR, "#fleet-head th[data-key=state] button").click()
        sort = driver.find_element(By.CSS_SELECTOR, "#fleet-head th[data-key=state]").get_attribute("aria-sort")
        order = [r["state"] for r in rows(driver)]
        rank = ["OK", "Stale", "Unreachable", "Bad reply", "Resets off"]
        if sort != "ascending" or [rank.index(s) for s in order] != sorted(rank.index(s) for s in order):
            fail("sorting by state: aria-sort %s, order %s" % (sort, order))
        driver.find_element(By.ID, "filter").send_keys("Rack")
        if sorted(r["name"] for r in rows(driver)) != ["Rack 1", "Rack 2", "Rack 3"]:
            fail("the filter 'Rack' shows %s" % [r["name"] for r in rows(driver)])
        driver.find_element(By.ID, "filter").clear()
        driver.execute_script("document.getElementById('filter').dispatchEvent(new Event('input'))")
        print("ok: sorting by state (aria-sort ascending) and the filter by name")

        # A reset on the device shows within two periods, without a reload.
        driver.execute_script("window.notReloaded = true")
        before = int(by_name(driver)["Rack 2"]["resets"])
        r = site.cli("reset", "127.0.0.1:%d" % site.port("Rack 2"), "--yes")
        if r.returncode != 0:
            fail("sentrova-cli reset: " + r.stderr)
        start = time.monotonic()
        wait_until("the reset of Rack 2 shows on the page", 2 * PERIOD + 1.5,
                   lambda: by_name(driver)["Rack 2"]["resets"] == str(before + 1))
        if not driver.execute_script("return window.notReloaded === true"):
            fail("the page was reloaded")
        print("ok: a reset on the device shows after %.1f s without a reload" % (time.monotonic() - start))

        # The admin is offered the device actions.
        open_detail(driver, "Rack 1")
        for b in ["act-status", "act-log", "act-reset", "act-clear"]:
            if not driver.find_elements(By.ID, b):
                fail("the admin is not offered " + b)
        driver.find_element(By.ID, "act-status").click()
        wait_until("Read status now answers", 10, lambda: "Rack 1 now:" in driver.find_element(By.ID, "detail-result").text)
        print("ok: the admin has the actions; Read status now: " + driver.find_element(By.ID, "detail-result").text[:60])

        # A viewer sees no action and a forged one is refused.
        sign_in(driver, site, "viewer")
        wait_until("the viewer's fleet", 10, lambda: len(rows(driver)) == 5)
        open_detail(driver, "Rack 1")
        offered = [b.text for b in driver.find_elements(By.CSS_SELECTOR, "#detail button") if b.is_displayed()]
        if offered != ["Close"]:
            fail("a viewer is offered %s" % offered)
        tab(driver, "maintenance")
        if driver.find_elements(By.ID, "mt-form"):
            fail("a viewer is offered the maintenance form")
        status = forged(driver, "/api/v1/watchdogs/" + "Rack%201" + "/reset", {})
        if status != 403:
            fail("a viewer's forged reset got %s" % status)
        status = forged(driver, "/api/v1/maintenances", {"watchdogs": ["Rack 1"], "for": "1m"})
        if status != 403:
            fail("a viewer's forged maintenance got %s" % status)
        print("ok: a viewer sees no action button and no maintenance form; forged POSTs get 403")

        # An operator starts a maintenance from the page: stop resets 1 on the device, 0 once ended.
        sign_in(driver, site, "operator")
        tab(driver, "maintenance")
        wait_until("the watchdogs to choose from", 10,
                   lambda: len(driver.find_elements(By.CSS_SELECTOR, "#mt-watchdogs option")) == 5)
        if site.stop_resets("Rack 3") is not False:
            fail("Rack 3's resets are stopped before the maintenance")
        for o in driver.find_elements(By.CSS_SELECTOR, "#mt-watchdogs option"):
            if o.get_attribute("value") == "Rack 3":
                o.click()
        end = driver.find_element(By.ID, "mt-end-value")
        end.clear()
        end.send_keys("10m")
        driver.find_element(By.ID, "mt-reason").send_keys("disk swap")
        driver.find_element(By.ID, "mt-start").click()
        wait_until("the page says the maintenance runs", 15,
                   lambda: "Maintenance running" in driver.find_element(By.ID, "mt-result").text)
        wait_until("Rack 3's stop resets reads 1", 10, lambda: site.stop_resets("Rack 3") is True)
        wait_until("an End button", 10, lambda: [b for b in driver.find_elements(By.CSS_SELECTOR, "#mt-body button")
                                                 if b.text == "End"])
        tab(driver, "fleet")
        wait_until("Rack 3 shows in maintenance", 2 * PERIOD + 2,
                   lambda: by_name(driver)["Rack 3"]["state"] == "Maintenance")
        if args.screenshots:
            shots(driver, site, args.screenshots)
        tab(driver, "maintenance")
        wait_until("an End button to click", 10, lambda: click_button(driver, "#mt-body", "End"))
        wait_until("the page says the maintenance ended", 15,
                   lambda: "Maintenance ended" in driver.find_element(By.ID, "mt-result").text)
        wait_until("Rack 3's stop resets reads 0", 10, lambda: site.stop_resets("Rack 3") is False)
        print("ok: an operator started a maintenance from the page (stop resets 1) and ended it (0)")

        # A phone's width: nothing scrolls sideways, in any view.
        driver.set_window_size(360, 760)
        width = driver.execute_script("return window.innerWidth")
        if width > 400:
            fail("the window did not become narrow: %d" % width)
        for view in ["fleet", "events", "history", "maintenance"]:
            tab(driver, view)
            time.sleep(0.2)
            scroll, inner = no_sideways_scroll(driver)
            if scroll > inner:
                fail("at %d px the %s view is %d px wide" % (inner, view, scroll))
        print("ok: at %d px no view scrolls sideways" % width)

        # The lost server is said plainly.
        site.server.send_signal(signal.SIGTERM)
        site.server.wait(10)
        wait_until("the banner says the server is lost", 3 * PERIOD + 5,
                   lambda: driver.find_element(By.ID, "lost").is_displayed())
        print("ok: the page says it lost the server")
    finally:
        driver.quit()
        site.stop()


def shots(driver, site, folder):
    """The views as docs/ shows them (light; the fleet also dark)."""
    driver.set_window_size(1280, 800)
    open_detail(driver, "Rack 2")
    time.sleep(0.3)
    driver.save_screenshot(os.path.join(folder, "web-fleet.png"))
    tab(driver, "events")
    wait_until("events listed", 10, lambda: driver.find_elements(By.CSS_SELECTOR, "#ev-body tr"))
    driver.save_screenshot(os.path.join(folder, "web-events.png"))
    tab(driver, "history")
    from selenium.webdriver.support.ui import Select
    Select(driver.find_element(By.ID, "hi-days")).select_by_value("1")
    Select(driver.find_element(By.ID, "hi-watchdog")).select_by_value("Rack 2")
    wait_until("the time line", 10, lambda: driver.find_elements(By.CSS_SELECTOR, "#hi-line svg"))
    driver.save_screenshot(os.path.join(folder, "web-history.png"))
    tab(driver, "maintenance")
    wait_until("maintenances listed", 10, lambda: driver.find_elements(By.CSS_SELECTOR, "#mt-body button"))
    driver.save_screenshot(os.path.join(folder, "web-maintenance.png"))
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    tab(driver, "fleet")
    time.sleep(0.3)
    driver.save_screenshot(os.path.join(folder, "web-fleet-dark.png"))
    driver.set_window_size(360, 760)
    time.sleep(0.3)
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": "light"}]})
    driver.save_screenshot(os.path.join(folder, "web-phone.png"))
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    driver.set_window_size(1280, 900)


def bench(args, work, counts):
    """Navigation start to the table's rows drawn, at each fleet size."""
    for n in counts:
        sub = os.path.join(work, "bench-%d" % n)
        os.makedirs(sub)
        site = Site(args, sub, {"Rack": (n, [])}, period=10)
        driver = browser(sub)
        try:
            sign_in(driver, site, "viewer")
            wait_until("every row polled", 120, lambda: driver.execute_script(
                "return fleet.length === %d && fleet.every(w => w.state === 'OK')" % n), step=0.5)
            times = []
            for _ in range(5):
                driver.get(site.url + "/")
                t = wait_until("rows drawn", 60, lambda: driver.execute_script("""
                    const m = performance.getEntriesByName('sentrova-fleet-drawn');
                    return m.length && fleet.length === %d ? m[0].startTime : 0;""" % n), step=0.05)
                times.append(t)
            # Scrolling: a long jump per frame through the whole list, the time of each frame.
            frames = driver.execute_async_script("""
                const done = arguments[arguments.length - 1], box = document.getElementById('fleet-box');
                const gaps = []; let last = performance.now(), k = 0;
                function step(now) {
                  gaps.push(now - last); last = now;
                  box.scrollTop = (k++ * 2000) % box.scrollHeight;
                  if (k < 120) requestAnimationFrame(step); else done(gaps.slice(1));
                }
                requestAnimationFrame(step);""")
            frames.sort()
            dom = driver.execute_script("return document.querySelectorAll('#fleet-body tr').length")
            print("bench: %d watchdogs: navigation start to rows drawn %s ms (median %.0f); scrolling: "
                  "frame median %.1f ms, slowest %.1f ms; %d rows in the DOM" %
                  (n, ", ".join("%.0f" % t for t in times), sorted(times)[2], frames[len(frames) // 2], frames[-1], dom))
        finally:
            driver.quit()
            site.stop()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("server")
    p.add_argument("wdsim")
    p.add_argument("cli")
    p.add_argument("--screenshots")
    p.add_argument("--bench", type=int, nargs="*")
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="sentrova-web-test-")
    try:
        if args.bench:
            bench(args, work, args.bench)
        else:
            check(args, work)
    except SystemExit:
        for f in ["server.log"]:
            path = os.path.join(work, f)
            if os.path.exists(path):
                sys.stderr.write("--- %s\n%s" % (f, open(path).read()[-3000:]))
        raise
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
