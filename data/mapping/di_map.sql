-- The tester's own mapping database: which data elements each carrier's request types take.
-- element_type_flag: 1 request level, 2 package level (repeated per package), 5 item level
-- (repeated per item); 3 marks response elements, which the tester never imports.
-- The key of an element is name_di, or name_re when name_di is empty.
CREATE TABLE di_map (
  di_map_id         INTEGER PRIMARY KEY,
  element_type_flag INTEGER NOT NULL,
  carrier           VARCHAR(255) NOT NULL,
  request_type      VARCHAR(255) NOT NULL,
  name_re           VARCHAR(255),
  name_di           VARCHAR(255),
  elem_length       INTEGER,
  required_flag     VARCHAR(255)
);

INSERT INTO di_map VALUES
-- ACME: parcel carrier
( 1, 1, 'ACME', 'RATE', 'shipper_postal_code',   'SHIPPER_ZIP',      10, 'Y'),
( 2, 1, 'ACME', 'RATE', 'consignee_postal_code', 'CONSIGNEE_ZIP',    10, 'Y'),
( 3, 1, 'ACME', 'RATE', 'consignee_country',     'CONSIGNEE_CNTRY',   2, 'N'),
( 4, 1, 'ACME', 'RATE', 'ship_date',             'SHIP_DATE',         8, 'N'),
( 5, 1, 'ACME', 'RATE', 'residential',           'RESIDENTIAL_FLAG',  1, 'N'),
( 6, 1, 'ACME', 'RATE', 'package_count',         'PKGCNT',            4, 'Y'),
( 7, 2, 'ACME', 'RATE', 'weight',                'WEIGHT',            8, 'Y'),
( 8, 2, 'ACME', 'RATE', 'length',                'LENGTH',            6, 'N'),
( 9, 2, 'ACME', 'RATE', 'width',                 'WIDTH',             6, 'N'),
(10, 2, 'ACME', 'RATE', 'height',                'HEIGHT',            6, 'N'),
(11, 2, 'ACME', 'RATE', 'declared_value',        'DECLARED_VALUE',   12, 'N'),
(12, 3, 'ACME', 'RATE', 'total_charge',          'TOTAL_CHARGE',     12, 'N'),

(20, 1, 'ACME', 'SHIP', 'shipper_name',          'SHIPPER_NAME',     35, 'Y'),
(21, 1, 'ACME', 'SHIP', 'shipper_address_1',     'SHIPPER_ADDR1',    35, 'Y'),
(22, 1, 'ACME', 'SHIP', 'shipper_city',          'SHIPPER_CITY',     30, 'Y'),
(23, 1, 'ACME', 'SHIP', 'shipper_state',         'SHIPPER_STATE',     2, 'Y'),
(24, 1, 'ACME', 'SHIP', 'shipper_postal_code',   'SHIPPER_ZIP',      10, 'Y'),
(25, 1, 'ACME', 'SHIP', 'consignee_name',        'CONSIGNEE_NAME',   35, 'Y'),
(26, 1, 'ACME', 'SHIP', 'consignee_address_1',   'CONSIGNEE_ADDR1',  35, 'Y'),
(27, 1, 'ACME', 'SHIP', 'consignee_address_2',   'CONSIGNEE_ADDR2',  35, 'N'),
(28, 1, 'ACME', 'SHIP', 'consignee_city',        'CONSIGNEE_CITY',   30, 'Y'),
(29, 1, 'ACME', 'SHIP', 'consignee_state',       'CONSIGNEE_STATE',   2, 'Y'),
(30, 1, 'ACME', 'SHIP', 'consignee_postal_code', 'CONSIGNEE_ZIP',    10, 'Y'),
(31, 1, 'ACME', 'SHIP', 'consignee_phone',       'CONSIGNEE_PHONE',  15, 'N'),
(32, 1, 'ACME', 'SHIP', 'reference',             '',                 30, 'N'),
(33, 1, 'ACME', 'SHIP', 'package_count',         'PKGCNT',            4, 'Y'),
(34, 1, 'ACME', 'SHIP', 'item_count',            'ITMCNT',            4, 'N'),
(35, 2, 'ACME', 'SHIP', 'weight',                'WEIGHT',            8, 'Y'),
(36, 2, 'ACME', 'SHIP', 'length',                'LENGTH',            6, 'N'),
(37, 2, 'ACME', 'SHIP', 'width',                 'WIDTH',             6, 'N'),
(38, 2, 'ACME', 'SHIP', 'height',                'HEIGHT',            6, 'N'),
(39, 2, 'ACME', 'SHIP', 'packaging_type',        'PKG_TYPE',          2, 'N'),
(40, 5, 'ACME', 'SHIP', 'sku',                   'SKU',              20, 'Y'),
(41, 5, 'ACME', 'SHIP', 'item_description',      'ITEM_DESC',        35, 'Y'),
(42, 5, 'ACME', 'SHIP', 'quantity',              'QTY',               6, 'Y'),
(43, 5, 'ACME', 'SHIP', 'unit_value',            'UNIT_VALUE',       12, 'N'),
(44, 5, 'ACME', 'SHIP', 'country_of_origin',     'ORIGIN_CNTRY',      2, 'N'),
(45, 3, 'ACME', 'SHIP', 'tracking_number',       'TRACKING_NO',      18, 'N'),

(50, 1, 'ACME', 'VOID', 'tracking_number',       'TRACKING_NO',      18, 'Y'),
(51, 1, 'ACME', 'LABL', 'tracking_number',       'TRACKING_NO',      18, 'Y'),
(52, 1, 'ACME', 'LABL', 'label_format',          'LABEL_FORMAT',      3, 'Y'),
(53, 1, 'ACME', 'CLOS', 'ship_date',             'SHIP_DATE',         8, 'Y'),
(54, 1, 'ACME', 'TINT', 'tracking_number',       'TRACKING_NO',      18, 'Y'),

-- CA_ACME: the same carrier's Canadian account; choosing ACME imports its rows too
(60, 1, 'CA_ACME', 'RATE', 'customs_currency',   'CURRENCY',          3, 'N'),

-- NORTHLINE: freight carrier, no item level
(70, 1, 'NORTHLINE', 'RATE', 'origin_postal_code',      'SHIPPER_ZIP',    10, 'Y'),
(71, 1, 'NORTHLINE', 'RATE', 'destination_postal_code', 'CONSIGNEE_ZIP',  10, 'Y'),
(72, 1, 'NORTHLINE', 'RATE', 'freight_class',           'FREIGHT_CLASS',   4, 'Y'),
(73, 1, 'NORTHLINE', 'RATE', 'liftgate',                '',                1, 'N'),
(74, 1, 'NORTHLINE', 'RATE', 'handling_unit_count',     'PKGCNT',          4, 'Y'),
(75, 2, 'NORTHLINE', 'RATE', 'handling_unit_weight',    'WEIGHT',          8, 'Y'),
(76, 2, 'NORTHLINE', 'RATE', 'handling_unit_type',      'HU_TYPE',         3, 'Y'),
(77, 1, 'NORTHLINE', 'SHIP', 'shipper_name',            'SHIPPER_NAME',   35, 'Y'),
(78, 1, 'NORTHLINE', 'SHIP', 'consignee_name',          'CONSIGNEE_NAME', 35, 'Y'),
(79, 1, 'NORTHLINE', 'SHIP', 'bill_of_lading',          'BOL_NO',         20, 'Y'),
(80, 1, 'NORTHLINE', 'SHIP', 'handling_unit_count',     'PKGCNT',          4, 'Y'),
(81, 2, 'NORTHLINE', 'SHIP', 'handling_unit_weight',    'WEIGHT',          8, 'Y'),
(82, 2, 'NORTHLINE', 'SHIP', 'freight_class',           'FREIGHT_CLASS',   4, 'Y'),
(83, 1, 'NORTHLINE', 'BOLA', 'bill_of_lading',          'BOL_NO',         20, 'Y'),
(84, 1, 'NORTHLINE', 'TINT', 'pro_number',              'PRO_NO',         12, 'Y'),

-- SKYFREIGHT: international express with commercial invoices
(90, 1, 'SKYFREIGHT', 'SHIP', 'account_number',         'ACCOUNT_NO',     10, 'Y'),
(91, 1, 'SKYFREIGHT', 'SHIP', 'consignee_name',         'CONSIGNEE_NAME', 35, 'Y'),
(92, 1, 'SKYFREIGHT', 'SHIP', 'consignee_country',      'CONSIGNEE_CNTRY', 2, 'Y'),
(93, 1, 'SKYFREIGHT', 'SHIP', 'package_count',          'PKGCNT',          4, 'Y'),
(94, 1, 'SKYFREIGHT', 'SHIP', 'item_count',             'ITMCNT',          4, 'Y'),
(95, 2, 'SKYFREIGHT', 'SHIP', 'weight',                 'WEIGHT',          8, 'Y'),
(96, 5, 'SKYFREIGHT', 'SHIP', 'item_description',       'ITEM_DESC',      35, 'Y'),
(97, 5, 'SKYFREIGHT', 'SHIP', 'harmonized_code',        'HS_CODE',        10, 'Y'),
(98, 5, 'SKYFREIGHT', 'SHIP', 'quantity',               'QTY',             6, 'Y'),
(99, 1, 'SKYFREIGHT', 'INVC', 'invoice_number',         'INVOICE_NO',     20, 'Y'),
(100, 5, 'SKYFREIGHT', 'INVC', 'item_description',      'ITEM_DESC',      35, 'Y'),
(101, 5, 'SKYFREIGHT', 'INVC', 'unit_value',            'UNIT_VALUE',     12, 'Y'),
(102, 1, 'SKYFREIGHT', 'UPLD', 'manifest_date',         'MANIFEST_DATE',   8, 'Y');
