#!/usr/bin/env python3
"""At most once, and never half a page, with the print process killed at any moment.

HeldJobTest     a print killed in the middle of sending its document (a KM page, a RAW label in
                several parts) leaves nothing printed; the next print of another dispatch goes
                through and cancels the job that was left held. A job whose holder still lives, or
                that another computer holds, is left alone; one whose holder's mark is gone is not.
CrashTest       `ilvara-print matrix` killed with SIGKILL at random points, each killed dispatch
                retried at once with the same identifier: never two jobs for one dispatch, never a
                page that differs from a whole one, every replay of an earlier identifier refused.
                ILVARA_CRASH_KILLS dispatches (default 100; `make soak` runs 1,000). After the next
                print no job of ours is left held.
RaceTest        64 processes started together with one new identifier: exactly one job, none held.

Environment: ILVARA_PRINT and KM_FIXTURE, the built tools. Exits 77 (skipped) when not root.
"""

import json
import os
import random
import signal
import subprocess
import sys
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from cups_printing_test import (ILVARA_PRINT, KM_FIXTURE, MARKING_CODE, PrintSystemCase,  # noqa: E402
                                km_request, label_request)
from cut_proxy import CutProxy  # noqa: E402

REFUSED = {"code": "unknown", "message": "Это задание уже передавалось в нативную печать. Автоматический повтор запрещён"}

GET_JOBS = """{
  OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword which-jobs all
  ATTR name requesting-user-name root
  ATTR keyword requested-attributes job-id,job-state,ilvara-holder,ilvara-reference
  STATUS successful-ok
  DISPLAY job-id
  DISPLAY job-state
  DISPLAY ilvara-holder
  DISPLAY ilvara-reference
}
"""

# A held job as another computer's print would leave it: its holder's place is not ours.
CREATE_HELD = """{
  OPERATION Create-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name root
  ATTR name job-name "Ilvara KM duplicate"
  GROUP job-attributes-tag
  ATTR keyword job-hold-until indefinite
  ATTR name ilvara-holder "0123456789abcdef-00000000000000000000000000000000"
  STATUS successful-ok
  DISPLAY job-id
}
"""


class CrashCase(PrintSystemCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        out = subprocess.run([KM_FIXTURE, "encode", MARKING_CODE.hex()], capture_output=True, check=True)
        cls.matrix = json.loads(out.stdout)
        cls.get_jobs = os.path.join(cls.tmp, "get-jobs.test")
        with open(cls.get_jobs, "w") as f:
            f.write(GET_JOBS)
        cls.create_held = os.path.join(cls.tmp, "create-held.test")
        with open(cls.create_held, "w") as f:
            f.write(CREATE_HELD)

    def jobs(self, attributes=False):
        """Every job the cupsd knows: id -> state ("pending-held", "completed", "canceled", ...); with
        `attributes`, id -> (state, holder, reference)."""
        out = subprocess.run(["ipptool", "-c", "ipp://%s/" % self.cups.server, self.get_jobs], env=self.cups.env(),
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        jobs = {}
        for line in out.stdout.splitlines()[1:]:
            job, state, holder, reference = (line.split(",") + ["", "", ""])[:4]
            if job.isdigit():
                jobs[int(job)] = (state, holder, reference) if attributes else state
        return jobs

    def assert_none_held(self):
        self.wait_settled()
        held = {j: s for j, s in self.jobs().items() if s in ("pending-held", "pending", "processing")}
        self.assertEqual(held, {}, "jobs of ours left in the queue")

    def wait_settled(self, timeout=60):
        """Waits until no job is pending or printing (held ones stay as they are)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not any(s in ("pending", "processing") for s in self.jobs().values()):
                return
            time.sleep(0.1)
        self.fail("jobs still printing: %r" % self.jobs())

    def start_tool(self, verb, request, server=None):
        env = self.cups.env()
        env["XDG_DATA_HOME"] = self.data_home
        if server:
            env["CUPS_SERVER"] = server
        proc = subprocess.Popen([ILVARA_PRINT, verb], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        proc.stdin.write(json.dumps(request).encode())
        proc.stdin.close()
        return proc

    def finish_tool(self, proc):
        out = proc.stdout.read()
        proc.wait(120)
        proc.stdout.close()
        proc.stderr.close()
        return proc.returncode, (json.loads(out) if proc.returncode >= 0 else None)


class HeldJobTest(CrashCase):
    def test_killed_in_the_middle_of_a_document_prints_nothing_and_the_next_print_goes_through(self):
        label = b"^XA" + bytes(range(256)) * 800 + b"^XZ"  # 200 KiB, in chunks of its own on the wire
        # (command, queue, request, bytes of document passed on, cut only where a chunk ends)
        cases = [
            ("matrix", "raster", lambda: km_request(self.cups.queues["raster"], self.matrix), 6000, False),
            ("matrix", "zpl", lambda: km_request(self.cups.queues["zpl"], self.matrix), 5000, True),
            ("label", "raw", lambda: label_request(self.cups.queues["raw"], "zpl", label), 70000, False),
        ]
        for verb, key, request, cut, at_chunk_end in cases:
            with self.subTest(verb=verb, queue=key, cut=cut, at_chunk_end=at_chunk_end), \
                    CutProxy(self.cups.port, cut, at_chunk_end) as proxy:
                before = self.jobs()
                captured = self.cups.captured()
                proc = self.start_tool(verb, request(), proxy.server)
                self.assertTrue(proxy.cut_reached.wait(60), "the document never reached the cut")
                proc.send_signal(signal.SIGKILL)
                self.assertEqual(self.finish_tool(proc)[0], -signal.SIGKILL)

                # The server has part of the document, and holds the job.
                deadline = time.monotonic() + 10
                while True:
                    new = {j: s for j, s in self.jobs().items() if j not in before}
                    if len(new) == 1 or time.monotonic() > deadline:
                        break
                    time.sleep(0.1)
                self.assertEqual(len(new), 1, new)
                (killed, state), = new.items()
                self.assertEqual(state, "pending-held")

                rc, result = self.finish_tool(self.start_tool(verb, request(), proxy.server))
                self.assertEqual(rc, 0, result)
                self.assertIsNotNone(self.cups.wait_capture(key, result["jobId"]))
                self.wait_settled()
                self.assertEqual(self.jobs()[killed], "canceled")
                self.assertEqual(sorted(set(self.cups.captured()) - set(captured)),
                                 [os.path.basename(self.cups.capture_path(key, result["jobId"]))])

    def new_held_job(self, before, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            new = {j: a for j, a in self.jobs(attributes=True).items() if j not in before}
            if len(new) == 1 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(len(new), 1, new)
        (job, attributes), = new.items()
        self.assertEqual(attributes[0], "pending-held")
        return job, attributes

    def test_held_job_is_cancelled_once_its_holder_is_gone_even_without_its_mark(self):
        queue = self.cups.queues["raster"]
        out = subprocess.run(["ipptool", "-c", "ipp://%s/printers/%s" % (self.cups.server, queue), self.create_held],
                             env=self.cups.env(), capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        foreign = int(out.stdout.splitlines()[1])
        try:
            with CutProxy(self.cups.port, 6000) as proxy:
                before = self.jobs()
                request = km_request(queue, self.matrix)
                stalled = self.start_tool("matrix", request, proxy.server)
                self.assertTrue(proxy.cut_reached.wait(60), "the document never reached the cut")
                job, (_, holder, reference) = self.new_held_job(before)
                # The job itself names its dispatch and its holder.
                self.assertEqual(reference, request["dispatchId"])
                self.assertRegex(holder, r"^[0-9a-f]{16}-[0-9a-f]{32}$")

                # Its holder is alive, still sending: the next print leaves it held, and the other
                # computer's job too.
                rc, result = self.finish_tool(self.start_tool("matrix", km_request(queue, self.matrix)))
                self.assertEqual(rc, 0, result)
                self.assertIsNotNone(self.cups.wait_capture("raster", result["jobId"]))
                self.assertEqual(self.jobs()[job], "pending-held")

                stalled.send_signal(signal.SIGKILL)
                self.assertEqual(self.finish_tool(stalled)[0], -signal.SIGKILL)
            # Its mark lost as well (a wiped data directory, a crash of the machine before the mark
            # reached the disk): with no holder to be found, the job is abandoned.
            marks = os.path.join(self.data_home, "ru.ilvara.control", "held-jobs")
            self.assertEqual(os.listdir(marks), [holder.split("-")[1] + ".hold"])
            os.unlink(os.path.join(marks, holder.split("-")[1] + ".hold"))
            rc, result = self.finish_tool(self.start_tool("matrix", km_request(queue, self.matrix)))
            self.assertEqual(rc, 0, result)
            self.wait_settled()
            jobs = self.jobs()
            self.assertEqual((jobs[job], jobs[foreign]), ("canceled", "pending-held"))
            self.assertEqual(os.listdir(marks), [])
        finally:
            subprocess.run(["cancel", "-h", self.cups.server, str(foreign)], env=self.cups.env(), capture_output=True)


class CrashTest(CrashCase):
    def test_killed_dispatches_retried_with_their_identifier_print_at_most_once_and_whole(self):
        kills = int(os.environ.get("ILVARA_CRASH_KILLS", "100"))
        queue = self.cups.queues["raster"]
        rng = random.Random(os.environ.get("ILVARA_CRASH_SEED", str(time.time())))

        # A whole page, and how long a print takes: the kills fall anywhere within it.
        started = time.monotonic()
        rc, first = self.finish_tool(self.start_tool("matrix", km_request(queue, self.matrix)))
        took = time.monotonic() - started
        self.assertEqual(rc, 0, first)
        whole = self.cups.wait_capture("raster", first["jobId"])
        self.assertIsNotNone(whole)

        spans = []  # per dispatch: its request and the last job id before it ran
        killed = outcomes = 0
        while killed < kills:
            request = km_request(queue, self.matrix)
            spans.append((request, max(self.jobs(), default=0)))
            proc = self.start_tool("matrix", request)
            time.sleep(rng.uniform(0, took * 1.2))
            proc.send_signal(signal.SIGKILL)
            rc, result = self.finish_tool(proc)
            if rc == -signal.SIGKILL:
                killed += 1
                rc, result = self.finish_tool(self.start_tool("matrix", request))
                self.assertTrue(rc == 0 or result == REFUSED, result)
                outcomes += rc == 0
            else:
                self.assertEqual(rc, 0, result)
        self.wait_settled()
        # The jobs of a dispatch: created after its start and before the next one's.
        spans = [(r, low, spans[i + 1][1] if i + 1 < len(spans) else max(self.jobs()))
                 for i, (r, low) in enumerate(spans)]

        printed = {int(n.rsplit("-", 1)[1][:-4]) for n in self.cups.captured() if n.startswith(queue + "-")}
        for request, low, high in spans:
            mine = sorted(j for j in printed if low < j <= high)
            self.assertLessEqual(len(mine), 1, "dispatch %s printed as jobs %r" % (request["dispatchId"], mine))
            for job in mine:
                with open(self.cups.capture_path("raster", job), "rb") as f:
                    self.assertEqual(f.read(), whole, "job %d is not a whole page" % job)
        for request, _, _ in rng.sample(spans, min(5, len(spans))):
            self.assertEqual(self.finish_tool(self.start_tool("matrix", request))[1], REFUSED)

        # Processes killed after their last print left held jobs; the next print cancels every one.
        left = sum(s == "pending-held" for s in self.jobs().values())
        rc, result = self.finish_tool(self.start_tool("matrix", km_request(queue, self.matrix)))
        self.assertEqual(rc, 0, result)
        self.assert_none_held()
        print("\n%d dispatches, %d killed, %d retries printed, %d jobs held before the next print, none after"
              % (len(spans), killed, outcomes, left), file=sys.stderr)


class RaceTest(CrashCase):
    def test_64_processes_with_one_new_identifier_print_one_job(self):
        request = km_request(self.cups.queues["raster"], self.matrix)
        captured = self.cups.captured()
        env = self.cups.env()
        env["XDG_DATA_HOME"] = self.data_home
        procs = [subprocess.Popen([ILVARA_PRINT, "matrix"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
                 for _ in range(64)]
        text = json.dumps(request).encode()
        for p in procs:  # all are running and waiting for their input: released together
            p.stdin.write(text)
        for p in procs:
            p.stdin.close()
        results = []
        for p in procs:
            out = p.stdout.read()
            p.wait(120)
            p.stdout.close()
            results.append((p.returncode, json.loads(out)))
        printed = [r for rc, r in results if rc == 0]
        self.assertEqual(len(printed), 1, results)
        self.assertEqual([r for rc, r in results if rc != 0], [REFUSED] * 63)
        self.assertIsNotNone(self.cups.wait_capture("raster", printed[0]["jobId"]))
        self.wait_settled()
        self.assertEqual(sorted(set(self.cups.captured()) - set(captured)),
                         [os.path.basename(self.cups.capture_path("raster", printed[0]["jobId"]))])
        self.assert_none_held()


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the private cupsd needs root")
        sys.exit(77)
    if not all(os.access(p, os.X_OK) for p in (ILVARA_PRINT, KM_FIXTURE)):
        print("ILVARA_PRINT and KM_FIXTURE must name the built tools", file=sys.stderr)
        sys.exit(2)
    unittest.main()
