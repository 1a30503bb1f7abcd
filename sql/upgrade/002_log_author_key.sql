-- One author's logs of a container, in list order.
ALTER TABLE tblTaskLog ADD KEY IF NOT EXISTS ixLogAuthor (PrjNo, TaskNo, Manifest, UserNo, ref_num DESC, ans_num);
