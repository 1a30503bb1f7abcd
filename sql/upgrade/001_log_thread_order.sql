-- The log list's thread order: thread numbers descending in the key, so a
-- page in list order is read straight from the key from either end.
-- only-if: select count(*) = 0 from information_schema.STATISTICS where TABLE_SCHEMA = database() and TABLE_NAME = 'tblTaskLog' and INDEX_NAME = 'ixLogThread' and COLUMN_NAME = 'ref_num' and COLLATION = 'D'
ALTER TABLE tblTaskLog DROP INDEX IF EXISTS ixLogThread,
  ADD KEY ixLogThread (PrjNo, TaskNo, Manifest, ref_num DESC, ans_num);
