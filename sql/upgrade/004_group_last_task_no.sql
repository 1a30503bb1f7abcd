-- The column in which a group's container numbers meet: the services write it
-- with every new container number, so two database nodes that give out a
-- number of one group at once conflict when they commit. The allocator takes
-- the larger of it and the numbers in use, so 0 is a sound start.
ALTER TABLE tblProject ADD COLUMN IF NOT EXISTS LastTaskNo INT NOT NULL DEFAULT 0;
