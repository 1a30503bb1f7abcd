"""What the browser tests share: the main service stand-in, a project service
and KestrWeb run as programs over a fresh database of the private test server,
with one user (ann, password "secret"), one project (3, "Alpha") holding
Plans/Draft, a category and one log.

Needs the KSL_TEST_DB_* variables (scripts/testdb.sh start ...; source env.sh).
"""
import glob
import os
import shutil
import socket
import subprocess
import tempfile
import time

DB = {k: os.environ["KSL_TEST_DB_" + k] for k in ("HOST", "PORT", "USER", "PASSWORD")}


def stored_password(password):
    """The stored form of tblUser.PW, as the console writes it."""
    nr, add, nr2 = 1345345333, 7, 0x12345671
    for ch in password.encode():
        if ch in (0x20, 0x09):
            continue
        nr ^= ((((nr & 63) + add) * ch) + (nr << 8)) & 0xFFFFFFFF
        nr2 = (nr2 + (((nr2 << 8) & 0xFFFFFFFF) ^ nr)) & 0xFFFFFFFF
        add = (add + ch) & 0xFFFFFFFF
    return "%08x%08x" % (nr & 0x7FFFFFFF, nr2 & 0x7FFFFFFF)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sql(database, text):
    subprocess.run(["mariadb", "-h", DB["HOST"], "-P", DB["PORT"], "-u", DB["USER"], "-p" + DB["PASSWORD"],
                    database], input=text.encode(), check=True)


class Suite:
    """The programs and their database, for one test class."""

    def __init__(self, bin_dir, schema):
        self.bin = bin_dir
        self.name = "ksl_webui_%d" % os.getpid()
        self.home = tempfile.mkdtemp(prefix="ksl_webui_")
        self.procs = []
        self.ports = {k: free_port() for k in ("main", "proj", "web")}
        sql("", "CREATE DATABASE `%s` CHARACTER SET latin1 COLLATE latin1_swedish_ci" % self.name)
        with open(schema, "rb") as f:
            sql(self.name, f.read().decode("latin1"))
        p = self.ports
        sql(self.name, f"""
insert into tblSvrConf (No, SvrType, Address, Port, RegistDate) values
  (1, 0, '127.0.0.1', {p['main']}, now()), (2, 1, '127.0.0.1', {p['proj']}, now());
insert into tblUser (No, ID, PW, Name) values (21, 'ann', '{stored_password('secret')}', 'Ann Lee');
insert into tblProject (No, PNo, Name, OwnerNo, OwnerID, ProjSvrNo, LogDate) values (3, 3, 'Alpha', 21, 'ann', 2, now());
insert into tblTask (PrjNo, No, Name, OwnerNo, TreeParent, TreeOrder, TreeParentNos, LogDate, FormulaFields) values
  (3, 30, 'Plans', 21, 0, 1, '0|', now(), ''), (3, 31, 'Draft', 21, 30, 1, '0|30|', now(), '');
insert into tblCategory (PrjNo, No, UserNo, Kind, Name) values (3, 1, 0, 0, 'Urgent');
insert into tblCategoryTask (PrjNo, CateNo, TaskNo) values (3, 1, 31);
insert into tblTaskLog (PrjNo, TaskNo, No, UserNo, UserID, Title, Cdate, LastUp, ref_num, ans_num, step,
  Content, Manifest) values (3, 30, 1, 21, 'ann', 'Kick-off', now(), now(), 1, 0, 0, '', 0);
update tblTask set LogCount=1 where PrjNo=3 and No=30;
""")
        db = ["DBH=%s:%s" % (DB["HOST"], DB["PORT"]), "DBD=" + self.name, "DBU=" + DB["USER"],
              "DBP=" + DB["PASSWORD"]]
        self.run("KestrConfig", "main", "PORT=%d" % p["main"], *db)
        self.run("KestrConfig", "proj", "PORT=%d" % p["proj"], *db)
        self.run("KestrWeb", "-CONFIG", "PORT=%d" % p["web"], "MAIN=127.0.0.1:%d" % p["main"],
                 "PROJ=127.0.0.1:%d" % p["proj"])
        try:
            for exe in ("KestrMainSvr", "KestrProjSvr", "KestrWeb"):
                with open(os.path.join(self.home, exe + ".out"), "wb") as out:
                    self.procs.append(subprocess.Popen([os.path.join(self.bin, exe), "-DEBUG", "--home", self.home],
                                                       stdout=out, stderr=subprocess.STDOUT))
            for port in p.values():
                self.wait_port(port)
        except Exception as e:
            report = self.diagnostics()
            self.close()
            raise RuntimeError("%s\n%s" % (e, report)) from e
        self.url = "http://127.0.0.1:%d/" % p["web"]

    def run(self, exe, *args):
        subprocess.run([os.path.join(self.bin, exe), "--home", self.home, *args], check=True,
                       stdout=subprocess.DEVNULL)

    def wait_port(self, port):
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                for proc in self.procs:
                    if proc.poll() is not None:
                        raise RuntimeError("%s ended with %d" % (proc.args[0], proc.returncode))
                time.sleep(0.2)
        raise RuntimeError("port %d did not open" % port)

    def diagnostics(self, lines=40):
        """The end of each program's output and log file."""
        text = []
        files = sorted(glob.glob(os.path.join(self.home, "*.out")) +
                       glob.glob(os.path.join(self.home, "**", "*.log"), recursive=True))
        for path in files:
            with open(path, "rb") as f:
                tail = f.read().decode("latin1").splitlines()[-lines:]
            text.append("--- %s (last %d lines)\n%s" % (os.path.relpath(path, self.home), len(tail),
                                                        "\n".join(tail)))
        return "\n".join(text)

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
        try:
            sql("", "DROP DATABASE IF EXISTS `%s`" % self.name)
        finally:
            shutil.rmtree(self.home, ignore_errors=True)
