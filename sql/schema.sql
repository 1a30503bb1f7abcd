-- Kestrelune shared database: every table of the suite, created in the current database.
--
-- Load into an empty database:  mariadb -u USER -p DBNAME < sql/schema.sql
-- The server must run with lower_case_table_names=1: statements spell table names
-- in any letter case (tblTask and tbltask).
--
-- Conventions kept by every program of the suite:
--  * numbers are plain integers issued by the programs (largest in scope + 1); nothing auto-increments;
--  * flags are one character, "T" or "F"; tblTaskLog.Manifest is the one integer flag (1/0);
--  * dates are local DATETIME values; statements may splice "yyyymmddhhnnss" literals;
--  * text is stored byte for byte (latin1 columns, latin1 connections);
--  * no foreign keys: deletions and moves run as separate statements in their own order.
--
-- Rows that carry a number the programs issue have a primary key on that number and its scope.
-- Where the suite means one row per item (the change-log row of a container, a user's read mark of
-- an item) a unique key says so and the programs write it as an upsert, so a second writer updates
-- the row instead of adding a duplicate. Deletion records and permission rows have plain indexes.

SET NAMES latin1;

-- ---------------------------------------------------------------------------
-- Projects and containers
-- ---------------------------------------------------------------------------

CREATE TABLE tblProject (
  No                INT           NOT NULL,
  PNo               INT           NOT NULL DEFAULT 0,
  OrdNo             INT           NOT NULL DEFAULT 0,
  ChildOrdNo        INT           NOT NULL DEFAULT 0,
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  OwnerNo           INT           NOT NULL DEFAULT 0,
  OwnerID           VARCHAR(255)  NOT NULL DEFAULT '',
  IsGroupOwner      CHAR(1)       NOT NULL DEFAULT 'F',
  CoordinatorNo     INT           NOT NULL DEFAULT 0,
  CoordinatorID     VARCHAR(255)  NOT NULL DEFAULT '',
  CopyOwner         CHAR(1)       NOT NULL DEFAULT 'F',
  StartDate         DATETIME      NULL,
  EndDate           DATETIME      NULL,
  UseWorkingDays    CHAR(1)       NOT NULL DEFAULT 'F',
  WorkingDays       INT           NOT NULL DEFAULT 0,
  UseActual         CHAR(1)       NOT NULL DEFAULT 'F',
  ActualDate        DATETIME      NULL,
  ActualDays        INT           NOT NULL DEFAULT 0,
  Color             INT           NOT NULL DEFAULT 0,
  BgColor           INT           NOT NULL DEFAULT 0,
  LogDate           DATETIME      NULL,
  LogCount          INT           NOT NULL DEFAULT 0,
  ShowNo            CHAR(1)       NOT NULL DEFAULT 'F',
  ShowDate          SMALLINT      NOT NULL DEFAULT 0,
  GantType          SMALLINT      NOT NULL DEFAULT 0,
  UsersDate         DATETIME      NULL,
  ProjSvrNo         INT           NOT NULL DEFAULT 0,
  RepoSvrNo         INT           NOT NULL DEFAULT 0,
  ProjEnabled       CHAR(1)       NOT NULL DEFAULT 'T',
  UseClassID        CHAR(1)       NOT NULL DEFAULT 'F',
  ClassID           VARCHAR(255)  NOT NULL DEFAULT '',
  StatusIcon        SMALLINT      NOT NULL DEFAULT 0,
  SupportIcon       SMALLINT      NOT NULL DEFAULT 0,
  FormulaFields     LONGTEXT      NULL,
  LogExpire         INT           NOT NULL DEFAULT 0,
  VirtualIcon       CHAR(1)       NOT NULL DEFAULT 'F',
  DefaultNodeStatus SMALLINT      NOT NULL DEFAULT 0,
  -- the highest container number the group has issued (on a group's main project). Every allocation writes it, so
  -- two database nodes that issue a number of one group at once conflict when they commit: a row lock holds on its
  -- own node only
  LastTaskNo        INT           NOT NULL DEFAULT 0,
  PRIMARY KEY (No),
  -- a main project with its sub-projects (project lists, deleted containers of a group, moving a group to a server)
  KEY ixProjectGroup (PNo),
  -- the projects whose log store a project server keeps (expiry sweep)
  KEY ixProjectServer (ProjSvrNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblTask (
  PrjNo             INT           NOT NULL,
  No                INT           NOT NULL,
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  OwnerNo           INT           NOT NULL DEFAULT 0,
  OwnerID           VARCHAR(255)  NOT NULL DEFAULT '',
  IsGroupOwner      CHAR(1)       NOT NULL DEFAULT 'F',
  CoordinatorNo     INT           NOT NULL DEFAULT 0,
  CoordinatorID     VARCHAR(255)  NOT NULL DEFAULT '',
  CopyOwner         CHAR(1)       NOT NULL DEFAULT 'F',
  StartDate         DATETIME      NULL,
  EndDate           DATETIME      NULL,
  UseWorkingDays    CHAR(1)       NOT NULL DEFAULT 'F',
  WorkingDays       INT           NOT NULL DEFAULT 0,
  UseActual         CHAR(1)       NOT NULL DEFAULT 'F',
  ActualDate        DATETIME      NULL,
  ActualDays        INT           NOT NULL DEFAULT 0,
  Color             INT           NOT NULL DEFAULT 0,
  BgColor           INT           NOT NULL DEFAULT 0,
  LogDate           DATETIME      NULL,
  LogCount          INT           NOT NULL DEFAULT 0,
  ShowNo            CHAR(1)       NOT NULL DEFAULT 'F',
  ShowDate          SMALLINT      NOT NULL DEFAULT 0,
  GantType          SMALLINT      NOT NULL DEFAULT 0,
  UseClassID        CHAR(1)       NOT NULL DEFAULT 'F',
  ClassID           VARCHAR(255)  NOT NULL DEFAULT '',
  StatusIcon        SMALLINT      NOT NULL DEFAULT 0,
  SupportIcon       SMALLINT      NOT NULL DEFAULT 0,
  FormulaFields     LONGTEXT      NULL,
  LogExpire         INT           NOT NULL DEFAULT 0,
  VirtualIcon       CHAR(1)       NOT NULL DEFAULT 'F',
  DefaultNodeStatus SMALLINT      NOT NULL DEFAULT 0,
  TreeParent        INT           NOT NULL DEFAULT 0,
  TreeOrder         INT           NOT NULL DEFAULT 0,
  TreeParentNos     LONGTEXT      NULL,
  MiniTree          CHAR(1)       NOT NULL DEFAULT 'F',
  PRIMARY KEY (PrjNo, No),
  -- children of a container in tree order (next order, shifting siblings, child count, reparenting, container lists)
  KEY ixTaskTree (PrjNo, TreeParent, TreeOrder),
  -- containers owned by a user or a permission group (coordination view, own coordination containers, group renames)
  KEY ixTaskOwner (OwnerNo, IsGroupOwner, PrjNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- ---------------------------------------------------------------------------
-- Logs
-- ---------------------------------------------------------------------------

CREATE TABLE tblTaskLog (
  PrjNo             INT           NOT NULL,
  TaskNo            INT           NOT NULL,
  No                INT           NOT NULL,
  UserNo            INT           NOT NULL DEFAULT 0,
  UserID            VARCHAR(255)  NOT NULL DEFAULT '',
  Title             VARCHAR(2048) NOT NULL DEFAULT '',
  Cdate             DATETIME      NULL,
  LastUp            DATETIME      NULL,
  View              INT           NOT NULL DEFAULT 0,
  Size              INT           NOT NULL DEFAULT 0,
  ref_num           INT           NOT NULL DEFAULT 0,
  ans_num           INT           NOT NULL DEFAULT 0,
  step              INT           NOT NULL DEFAULT 0,
  Priority          SMALLINT      NOT NULL DEFAULT 0,
  Content           LONGTEXT      NULL,
  Manifest          INT           NOT NULL DEFAULT 0,
  FontColor         INT           NOT NULL DEFAULT 0,
  BgColor           INT           NOT NULL DEFAULT 0,
  PRIMARY KEY (PrjNo, TaskNo, No),
  -- log pages and log counts of a container per log kind; threads of one kind (next thread number, thread priority, renumbering).
  -- Thread numbers descending, so a page in list order ("ref_num desc, ans_num") is read straight from the index, from
  -- either end, and never sorts the container
  KEY ixLogThread (PrjNo, TaskNo, Manifest, ref_num DESC, ans_num),
  -- the same for the list of one author's logs (a list without other users' logs)
  KEY ixLogAuthor (PrjNo, TaskNo, Manifest, UserNo, ref_num DESC, ans_num),
  -- making room for a reply inside a thread, whatever the log kind
  KEY ixLogAnswer (PrjNo, TaskNo, ref_num, ans_num)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblDeletedTaskLog (
  PrjNo             INT           NOT NULL,
  PNo               INT           NOT NULL DEFAULT 0,
  TaskNo            INT           NOT NULL,
  LogNo             INT           NOT NULL DEFAULT 0,
  DelDate           DATETIME      NULL,
  DelType           CHAR(1)       NOT NULL DEFAULT 'L',
  -- a row number of its own: a cluster replicates a change by its primary key
  Id                BIGINT        NOT NULL AUTO_INCREMENT PRIMARY KEY,
  -- clearing the deletion records of a project, a container or one log
  KEY ixDeletedItem (PrjNo, TaskNo, LogNo),
  -- logs deleted from a container since a given time, oldest first
  KEY ixDeletedLogs (PrjNo, TaskNo, DelType, DelDate),
  -- containers deleted anywhere in a project group since a given time, oldest first
  KEY ixDeletedContainers (PNo, DelType, DelDate)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblUserReadLog (
  UserNo            INT           NOT NULL,
  PrjNo             INT           NOT NULL,
  TaskNo            INT           NOT NULL,
  LogNo             INT           NOT NULL DEFAULT 0,
  ReadDate          DATETIME      NULL,
  ReadType          CHAR(1)       NOT NULL DEFAULT 'T',
  -- a user's one read mark of an item (written as an upsert), and a user's marks of a project or of a container in number order
  PRIMARY KEY (UserNo, ReadType, PrjNo, TaskNo, LogNo),
  -- every user's marks of a container or a log (deleting and moving them with the item)
  KEY ixReadItem (PrjNo, TaskNo, LogNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- ---------------------------------------------------------------------------
-- History and change log of containers
-- ---------------------------------------------------------------------------

CREATE TABLE tblTaskHistory (
  PrjNo             INT           NOT NULL,
  TaskNo            INT           NOT NULL,
  No                INT           NOT NULL,
  UserID            VARCHAR(255)  NOT NULL DEFAULT '',
  CDate             DATETIME      NULL,
  Content           LONGTEXT      NULL,
  PRIMARY KEY (PrjNo, TaskNo, No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblTaskChangeLog (
  PrjNo             INT           NOT NULL,
  TaskNo            INT           NOT NULL,
  TaskOwnerNo       INT           NOT NULL DEFAULT 0,
  IsGroupOwner      CHAR(1)       NOT NULL DEFAULT 'F',
  TaskName          VARCHAR(1024) NOT NULL DEFAULT '',
  Address           TEXT          NULL,
  AddrNos           TEXT          NULL,
  ChangeDate        DATETIME      NULL,
  UserNo            INT           NOT NULL DEFAULT 0,
  -- the one change row of a container (written as an upsert), and the change rows of a project whose paths are rewritten
  PRIMARY KEY (PrjNo, TaskNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- ---------------------------------------------------------------------------
-- Permissions, coordination teams and queue orders
-- ---------------------------------------------------------------------------

CREATE TABLE tblPrjUsers (
  PrjNo             INT           NOT NULL,
  RefNo             INT           NOT NULL,
  RefType           SMALLINT      NOT NULL DEFAULT 0,
  UserNo            INT           NOT NULL DEFAULT 0,
  Type              SMALLINT      NOT NULL DEFAULT 0,
  Permission        VARCHAR(64)   NOT NULL DEFAULT '000101010000001011101100',
  -- a row number of its own: a cluster replicates a change by its primary key
  Id                BIGINT        NOT NULL AUTO_INCREMENT PRIMARY KEY,
  -- permission rows of a project, of one container, team or member in it
  KEY ixPrjUsersItem (PrjNo, RefNo, RefType),
  -- permission rows of a team or a team member in every project
  KEY ixPrjUsersRef (RefNo, RefType),
  -- a user's own permission rows (removing a user)
  KEY ixPrjUsersUser (UserNo, Type)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblTeam (
  No                INT           NOT NULL,
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  PRIMARY KEY (No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- A member belongs to one team: moving a member rewrites its TeamNo.
CREATE TABLE tblTeamMember (
  TeamNo            INT           NOT NULL,
  MemberNo          INT           NOT NULL,
  PRIMARY KEY (MemberNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblMyTaskQueueOrder (
  UserNo            INT           NOT NULL,
  PrjNo             INT           NOT NULL,
  TaskNo            INT           NOT NULL,
  OrderNo           INT           NOT NULL DEFAULT 0,
  ParentTaskPrjNo   INT           NOT NULL DEFAULT 0,
  ParentTaskNo      INT           NOT NULL DEFAULT 0,
  PRIMARY KEY (UserNo, PrjNo, TaskNo),
  -- every user's queue rows of a container (deleting and moving them with it)
  KEY ixQueueTask (PrjNo, TaskNo),
  -- queue rows placed under a container (deleting and moving them with it)
  KEY ixQueueParent (ParentTaskPrjNo, ParentTaskNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblMyCoordinator (
  UserNo            INT           NOT NULL,
  CoordinatorNo     INT           NOT NULL,
  PRIMARY KEY (UserNo, CoordinatorNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- ---------------------------------------------------------------------------
-- Categories and favourites
-- ---------------------------------------------------------------------------

CREATE TABLE tblCategory (
  PrjNo             INT           NOT NULL,
  No                INT           NOT NULL,
  UserNo            INT           NOT NULL DEFAULT 0,
  Kind              INT           NOT NULL DEFAULT 0,
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  PRIMARY KEY (PrjNo, No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblCategoryTask (
  PrjNo             INT           NOT NULL,
  CateNo            INT           NOT NULL,
  TaskNo            INT           NOT NULL,
  PRIMARY KEY (PrjNo, CateNo, TaskNo),
  -- a container's memberships in every category of its project (deleting or moving the container)
  KEY ixCategoryTask (PrjNo, TaskNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblFavouritePreset (
  No                INT           NOT NULL,
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  PRIMARY KEY (No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblFavouriteGroup (
  No                INT           NOT NULL,
  RefNo             INT           NOT NULL,
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  IsPublic          CHAR(1)       NOT NULL DEFAULT 'F',
  PRIMARY KEY (RefNo, IsPublic, No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblFavouriteLink (
  No                INT           NOT NULL,
  RefNo             INT           NOT NULL,
  GrpNo             INT           NOT NULL DEFAULT 0,
  PrjPNo            INT           NOT NULL DEFAULT 0,
  PrjNo             INT           NOT NULL DEFAULT 0,
  TaskNo            INT           NOT NULL DEFAULT 0,
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  LinkType          INT           NOT NULL DEFAULT 0,
  Hierarchy         LONGTEXT      NULL,
  Hierarchy_Nos     LONGTEXT      NULL,
  CheckNew          CHAR(1)       NOT NULL DEFAULT 'F',
  CheckSub          CHAR(1)       NOT NULL DEFAULT 'F',
  Filter            LONGTEXT      NULL,
  IsPublic          CHAR(1)       NOT NULL DEFAULT 'F',
  PRIMARY KEY (RefNo, IsPublic, No),
  -- every user's and preset's links to a container, or into a project (deleting, moving and renaming containers)
  KEY ixFavouriteTarget (PrjNo, TaskNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- ---------------------------------------------------------------------------
-- Servers
-- ---------------------------------------------------------------------------

CREATE TABLE tblSvrConf (
  No                INT           NOT NULL,
  SvrType           INT           NOT NULL DEFAULT 0,
  Address           VARCHAR(255)  NOT NULL DEFAULT '',
  Port              INT           NOT NULL DEFAULT 0,
  RegistDate        DATETIME      NULL,
  PRIMARY KEY (No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- ---------------------------------------------------------------------------
-- Users, disciplines, permission groups, contacts (kept by the console and the peer services)
-- ---------------------------------------------------------------------------

CREATE TABLE tblUnit (
  No                INT           NOT NULL,
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  PUnitNo           INT           NOT NULL DEFAULT 0,
  PRIMARY KEY (No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- PW keeps the stored form the main service checks (old_password of the password).
CREATE TABLE tblUser (
  No                INT           NOT NULL,
  ID                VARCHAR(255)  NOT NULL DEFAULT '',
  PW                VARCHAR(255)  NOT NULL DEFAULT '',
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  Gender            CHAR(1)       NOT NULL DEFAULT 'M',
  Email             VARCHAR(1024) NOT NULL DEFAULT '',
  Mobile            VARCHAR(255)  NOT NULL DEFAULT '',
  Tel               VARCHAR(255)  NOT NULL DEFAULT '',
  Address           VARCHAR(2048) NOT NULL DEFAULT '',
  State             INT           NOT NULL DEFAULT 1,
  State_time        DATETIME      NULL,
  Reg_chk           CHAR(1)       NOT NULL DEFAULT 'T',
  Reg_day           DATETIME      NULL,
  Birthday          DATETIME      NULL,
  UnitNo            INT           NOT NULL DEFAULT 0,
  Admin             CHAR(1)       NOT NULL DEFAULT 'F',
  Coordinator       CHAR(1)       NOT NULL DEFAULT 'F',
  CanArrange        CHAR(1)       NOT NULL DEFAULT 'F',
  IsDeleted         CHAR(1)       NOT NULL DEFAULT 'F',
  FavouritePresetNo INT           NOT NULL DEFAULT 0,
  PRIMARY KEY (No),
  -- sign-in by login ID, and the check that an ID is still free
  KEY ixUserID (ID)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblRoleGroup (
  No                INT           NOT NULL,
  GrpNo             INT           NOT NULL DEFAULT 0,
  PNo               INT           NOT NULL DEFAULT 0,
  Step              INT           NOT NULL DEFAULT 1,
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  PRIMARY KEY (No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblRoleGroupUsers (
  GroupNo           INT           NOT NULL,
  UserNo            INT           NOT NULL,
  PRIMARY KEY (GroupNo, UserNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblBuddyGroup (
  UserNo            INT           NOT NULL,
  GrpNo             INT           NOT NULL,
  GrpName           VARCHAR(1024) NOT NULL DEFAULT '',
  PRIMARY KEY (UserNo, GrpNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblBuddyUser (
  BuddyNo           INT           NOT NULL,
  UserNo            INT           NOT NULL,
  UserID            VARCHAR(255)  NOT NULL DEFAULT '',
  RefNo             INT           NOT NULL DEFAULT 0,
  RefID             VARCHAR(255)  NOT NULL DEFAULT '',
  GrpNo             INT           NOT NULL DEFAULT 0,
  Status            INT           NOT NULL DEFAULT 0,
  PRIMARY KEY (UserNo, BuddyNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Notes of the messenger service; only UserNo is used outside it.
CREATE TABLE tblUserMemo (
  UserNo            INT           NOT NULL,
  No                INT           NOT NULL DEFAULT 0,
  MemoDate          DATETIME      NULL,
  Memo              LONGTEXT      NULL,
  -- a row number of its own: a cluster replicates a change by its primary key
  Id                BIGINT        NOT NULL AUTO_INCREMENT PRIMARY KEY,
  -- a user's notes
  KEY ixUserMemoUser (UserNo, No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Users of the repository service; only UserNo and Type are used outside it.
CREATE TABLE tblRepoUsers (
  UserNo            INT           NOT NULL,
  Type              INT           NOT NULL DEFAULT 0,
  RefNo             INT           NOT NULL DEFAULT 0,
  Permission        VARCHAR(64)   NOT NULL DEFAULT '',
  -- a row number of its own: a cluster replicates a change by its primary key
  Id                BIGINT        NOT NULL AUTO_INCREMENT PRIMARY KEY,
  -- a user's repository rows of one type
  KEY ixRepoUsersUser (UserNo, Type)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Container rows of the repository service; the project service only deletes and renumbers them.
CREATE TABLE tblRepoTaskPrefix (
  MainPrjNo         INT           NOT NULL,
  PrjNo             INT           NOT NULL,
  TaskNo            INT           NOT NULL,
  Prefix            VARCHAR(255)  NOT NULL DEFAULT '',
  PRIMARY KEY (MainPrjNo, PrjNo, TaskNo),
  -- the repository row of a container that moves
  KEY ixRepoTaskPrefixTask (PrjNo, TaskNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- ---------------------------------------------------------------------------
-- Container types and formula fields (kept by the console)
-- ---------------------------------------------------------------------------

-- Field group names are matched exactly, as the console finds groups by name.
CREATE TABLE tblFormulaFieldGroup (
  Name              VARCHAR(255)  CHARACTER SET latin1 COLLATE latin1_bin NOT NULL,
  Description       VARCHAR(1024) NOT NULL DEFAULT '',
  PRIMARY KEY (Name)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblFormulaField (
  FieldGroup        VARCHAR(255)  CHARACTER SET latin1 COLLATE latin1_bin NOT NULL,
  No                INT           NOT NULL,
  FieldName         VARCHAR(1024) NOT NULL DEFAULT '',
  DataType          INT           NOT NULL DEFAULT 0,
  OnlyCoordinator   CHAR(1)       NOT NULL DEFAULT 'F',
  CalcFormula       TEXT          NULL,
  Hidden            CHAR(1)       NOT NULL DEFAULT 'F',
  PRIMARY KEY (FieldGroup, No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblFormulaText (
  FieldGroup        VARCHAR(255)  CHARACTER SET latin1 COLLATE latin1_bin NOT NULL,
  FieldNo           INT           NOT NULL,
  No                INT           NOT NULL,
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  Formula           TEXT          NULL,
  Hidden            CHAR(1)       NOT NULL DEFAULT 'F',
  PRIMARY KEY (FieldGroup, FieldNo, No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblTaskClass (
  Name              VARCHAR(255)  NOT NULL,
  Description       VARCHAR(1024) NOT NULL DEFAULT '',
  FileExt           VARCHAR(1024) NOT NULL DEFAULT '',
  FieldGroup        VARCHAR(255)  CHARACTER SET latin1 COLLATE latin1_bin NOT NULL DEFAULT '',
  PrjNos            LONGTEXT      NULL,
  PRIMARY KEY (Name)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE tblFormulaGlobal (
  No                INT           NOT NULL,
  Name              VARCHAR(1024) NOT NULL DEFAULT '',
  Formula           TEXT          NULL,
  PRIMARY KEY (No)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;
